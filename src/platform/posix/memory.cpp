#include "platform/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

namespace tavrin::platform {
namespace {

namespace asio = boost::asio;

// Records are made a few at a time, each turn a handler of its own, so that a caller who
// arrives meanwhile waits for one turn at most. Every descriptor stays watched until the last
// turn: records freed earlier would only be reused by the next turn.
constexpr std::size_t kRecordsPerTurn = 64;

// The reactor keeps a record for every descriptor it has watched at once, for the life of the
// loop. Made during a burst, those records lie scattered among the burst's short-lived blocks,
// and each pins pages of freed heap that can then never be handed back: about 7 MB after a
// 20,000-request job. Made before any burst, they lie together and are reused later.
class ReactorReservation {
 public:
  ReactorReservation(asio::io_context& ioc, std::size_t count)
      : ioc_(ioc), count_(count), original_(::eventfd(0, EFD_CLOEXEC)) {
    if (original_ >= 0) watched_.reserve(count);
  }
  ReactorReservation(const ReactorReservation&) = delete;
  ReactorReservation& operator=(const ReactorReservation&) = delete;
  ~ReactorReservation() {
    if (original_ >= 0) ::close(original_);
  }

  // Runs the next turn, and posts the one after it until all records are made.
  static void step(const std::shared_ptr<ReactorReservation>& self) {
    if (self->makeSome()) asio::post(self->ioc_, [self] { step(self); });
  }

 private:
  // False once all records are made, or no descriptor is left (the rest are then made when
  // needed).
  bool makeSome() {
    if (original_ < 0) return false;
    for (std::size_t i = 0; i < kRecordsPerTurn && watched_.size() < count_; ++i) {
      // Duplicates of one eventfd are the cheapest descriptors the reactor will watch.
      const int copy = ::fcntl(original_, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return false;
      boost::system::error_code ec;
      watched_.emplace_back(ioc_).assign(copy, ec);
      if (ec) {
        ::close(copy);
        return false;
      }
    }
    return watched_.size() < count_;
  }

  asio::io_context& ioc_;
  std::size_t count_;
  int original_;
  std::vector<asio::posix::stream_descriptor> watched_;
};

}  // namespace

std::size_t heapBytesInUse() { return ::mallinfo2().uordblks; }
std::size_t heapBytesKeptFree() { return ::mallinfo2().fordblks; }
void returnFreeHeap() { ::malloc_trim(0); }

void reserveReactorRecords(asio::io_context& ioc, std::size_t count) {
  asio::post(ioc, [&ioc, count] { ReactorReservation::step(std::make_shared<ReactorReservation>(ioc, count)); });
}

}  // namespace tavrin::platform
