#include "platform/memory.hpp"

namespace tavrin::platform {

// The C runtime's heap on Windows neither reports its free blocks nor can be told to return
// them, and the reactor (an I/O completion port) keeps no per-descriptor records: with nothing
// measured, the trimming that reads these never runs.
std::size_t heapBytesInUse() { return 0; }
std::size_t heapBytesKeptFree() { return 0; }
void returnFreeHeap() {}

void reserveReactorRecords(boost::asio::io_context&, std::size_t) {}

}  // namespace tavrin::platform
