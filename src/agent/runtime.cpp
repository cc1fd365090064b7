#include "agent/runtime.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/descriptor_budget.hpp"
#include "net/engine.hpp"
#include "platform/descriptors.hpp"
#include "service/svc.hpp"

namespace tavrin::agent {
namespace {

namespace asio = boost::asio;

// How often the heap is looked at; how far the bytes in use may move between two looks for the
// heap to count as still; how much freed memory the allocator may keep; and how much must have
// been freed since the last trim for another one to be worth its walk over the heap.
constexpr auto kLookInterval = std::chrono::seconds(5);
constexpr std::size_t kStillBytes = 1u << 20;
constexpr std::size_t kKeptFreeBytes = 1u << 20;
constexpr std::size_t kFreedForTrim = 64u << 10;

std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// After a burst (a 20,000-request job, thousands of direct executions) the allocator keeps the
// freed memory: 190 MB stayed against 13 MB idle. Once the heap has held still between two
// looks, so that no burst is slowed by it, its free memory is handed back to the system.
class MemoryReturner {
 public:
  explicit MemoryReturner(asio::io_context& ioc) : timer_(ioc) { schedule(); }

 private:
  void schedule() {
    timer_.expires_after(kLookInterval);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      look();
      schedule();
    });
  }

  void look() {
    const auto heap = ::mallinfo2();
    const bool still = distance(heap.uordblks, inUseAtLastLook_) < kStillBytes;
    const bool freedSinceTrim = distance(heap.fordblks, freeAfterTrim_) > kFreedForTrim;
    inUseAtLastLook_ = heap.uordblks;
    if (still && freedSinceTrim && heap.fordblks > kKeptFreeBytes) {
      ::malloc_trim(0);
      freeAfterTrim_ = ::mallinfo2().fordblks;
    }
  }

  asio::steady_timer timer_;
  std::size_t inUseAtLastLook_ = 0;
  std::size_t freeAfterTrim_ = 0;
};

// The reactor keeps a record for every descriptor it has watched at once, for the life of the
// loop. Made during a burst, those records lie scattered among the burst's short-lived blocks,
// and each pins pages of freed heap that can then never be handed back: about 7 MB after a
// 20,000-request job. Made before any burst, they lie together and are reused later.
// A loop watches two sockets per exchange slot (two addresses raced), one per post and the
// callers' connections: four per slot covers them.
constexpr std::size_t kWatchedPerSlot = 4;

// Records are made a few at a time, each turn a handler of its own, so that a caller who
// arrives meanwhile waits for one turn at most. Every descriptor stays watched until the last
// turn: records freed earlier would only be reused by the next turn.
constexpr std::size_t kRecordsPerTurn = 64;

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

// One event loop on a thread of its own, with the outbound engine that serves it.
struct Loop {
  explicit Loop(std::size_t slots) : engine(ioc.get_executor(), slots) {}
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  net::Engine engine;
  std::thread thread;
};

class LoopRuntime final : public Runtime {
 public:
  LoopRuntime() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    // The descriptor budget holds for all loops together.
    slots_ = std::max<std::size_t>(1, net::outboundSlots() / count);
    for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>(slots_));
    memoryReturner_ = std::make_unique<MemoryReturner>(loops_.front()->ioc);
    for (auto& loop : loops_) loop->thread = std::thread([&ioc = loop->ioc] { ioc.run(); });
  }

  asio::io_context& ioc() override { return loops_.front()->ioc; }

  std::vector<asio::io_context*> loops() override {
    std::vector<asio::io_context*> all;
    for (auto& loop : loops_) all.push_back(&loop->ioc);
    return all;
  }

  service::Svc& addService(utils::Logger logger, service::Settings settings) override {
    std::vector<net::Engine*> engines;
    for (auto& loop : loops_) engines.push_back(&loop->engine);
    std::lock_guard lock(mutex_);
    return services_.emplace_back(std::move(logger), std::move(settings), engines);
  }

  void setTrust(std::shared_ptr<const net::TrustSettings> trust) override {
    for (auto& loop : loops_) loop->engine.setTrust(trust);
  }

  void reserveReactorRecords() override {
    if (reserved_.exchange(true)) return;  // once per process, however often Run is called
    // The loops reserve while the server serves: together they hold at most half the
    // descriptor limit, so that callers and the rest still find descriptors.
    const std::size_t records =
        std::min(kWatchedPerSlot * slots_, platform::descriptorLimit() / (std::size_t{2} * loops_.size()));
    for (auto& loop : loops_)
      asio::post(loop->ioc, [&ioc = loop->ioc, records] {
        ReactorReservation::step(std::make_shared<ReactorReservation>(ioc, records));
      });
  }

  std::size_t busy() override {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& service : services_) total += service.Busy();
    return total;
  }

  // Stops the loops and waits for their threads, so that none runs while the process tears down.
  void stop() {
    for (auto& loop : loops_) loop->ioc.stop();
    for (auto& loop : loops_) {
      if (loop->thread.get_id() == std::this_thread::get_id())
        loop->thread.detach();
      else if (loop->thread.joinable())
        loop->thread.join();
    }
  }

 private:
  std::size_t slots_ = 1;
  std::atomic<bool> reserved_ = false;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<MemoryReturner> memoryReturner_;
  std::mutex mutex_;
  std::list<service::Svc> services_;
};

LoopRuntime* started = nullptr;

}  // namespace

Runtime& Runtime::instance() {
  static LoopRuntime* runtime = [] {
    platform::raiseDescriptorLimit();
    started = new LoopRuntime();
    std::atexit([] { started->stop(); });
    return started;
  }();
  return *runtime;
}

}  // namespace tavrin::agent
