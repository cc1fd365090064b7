#include "agent/runtime.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/engine.hpp"
#include "service/svc.hpp"

namespace tavrin::agent {
namespace {

namespace asio = boost::asio;

// How often freed memory is looked at, and how much of it the allocator may keep.
constexpr auto kTrimInterval = std::chrono::seconds(30);
constexpr std::size_t kKeptFreeBytes = 1u << 20;

// After a burst (a 20,000-request job, thousands of direct executions) the allocator keeps the
// freed memory: 190 MB stayed against 13 MB idle. Now and then, when more than kKeptFreeBytes
// lie free in its arenas, it is handed back to the system.
class MemoryReturner {
 public:
  explicit MemoryReturner(asio::io_context& ioc) : timer_(ioc) { schedule(); }

 private:
  void schedule() {
    timer_.expires_after(kTrimInterval);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      if (::mallinfo2().fordblks > kKeptFreeBytes) ::malloc_trim(0);
      schedule();
    });
  }

  asio::steady_timer timer_;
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
    const std::size_t slots = std::max<std::size_t>(1, net::outboundSlots() / count);
    for (unsigned i = 0; i < count; ++i) loops_.push_back(std::make_unique<Loop>(slots));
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
      if (loop->thread.get_id() == std::this_thread::get_id()) loop->thread.detach();
      else if (loop->thread.joinable()) loop->thread.join();
    }
  }

 private:
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<MemoryReturner> memoryReturner_;
  std::mutex mutex_;
  std::list<service::Svc> services_;
};

LoopRuntime* started = nullptr;

}  // namespace

Runtime& Runtime::instance() {
  static LoopRuntime* runtime = [] {
    raiseDescriptorLimit();
    started = new LoopRuntime();
    std::atexit([] { started->stop(); });
    return started;
  }();
  return *runtime;
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace tavrin::agent
