#include "agent/runtime.hpp"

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
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/descriptor_budget.hpp"
#include "net/engine.hpp"
#include "platform/descriptors.hpp"
#include "platform/memory.hpp"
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
    const std::size_t inUse = platform::heapBytesInUse();
    const std::size_t keptFree = platform::heapBytesKeptFree();
    const bool still = distance(inUse, inUseAtLastLook_) < kStillBytes;
    const bool freedSinceTrim = distance(keptFree, freeAfterTrim_) > kFreedForTrim;
    inUseAtLastLook_ = inUse;
    if (still && freedSinceTrim && keptFree > kKeptFreeBytes) {
      platform::returnFreeHeap();
      freeAfterTrim_ = platform::heapBytesKeptFree();
    }
  }

  asio::steady_timer timer_;
  std::size_t inUseAtLastLook_ = 0;
  std::size_t freeAfterTrim_ = 0;
};

// The reactor records each loop reserves (platform::reserveReactorRecords): a loop watches two
// sockets per exchange slot (two addresses raced), one per post and the callers' connections;
// four per slot covers them.
constexpr std::size_t kWatchedPerSlot = 4;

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
    for (auto& loop : loops_) platform::reserveReactorRecords(loop->ioc, records);
  }

  std::size_t tasksRunning() override {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& service : services_) total += service.tasksRunning();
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
