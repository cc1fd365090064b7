// Memory the program holds but no longer uses.
#pragma once
#include <cstddef>

namespace boost::asio {
class io_context;
}

namespace tavrin::platform {

// The heap's bytes in use, and its freed bytes that the allocator keeps for reuse.
std::size_t heapBytesInUse();
std::size_t heapBytesKeptFree();

// Hands the heap's freed memory back to the system, where the allocator keeps it otherwise.
void returnFreeHeap();

// Makes count of the reactor's per-descriptor records now, a few per turn of ioc, where the
// reactor keeps one for every descriptor it has watched at once; elsewhere nothing.
void reserveReactorRecords(boost::asio::io_context& ioc, std::size_t count);

}  // namespace tavrin::platform
