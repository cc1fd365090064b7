#include "agent/runtime.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "net/client.hpp"
#include "net/engine.hpp"
#include "service/svc.hpp"

namespace tavrin::agent {
namespace {

namespace asio = boost::asio;

class LoopRuntime final : public Runtime {
 public:
  // The engine must run on one thread at a time; while several threads run this loop, a strand
  // gives it that.
  LoopRuntime() : work_(asio::make_work_guard(ioc_)), engine_(asio::make_strand(ioc_)), apiClient_(engine_) {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  asio::io_context& ioc() override { return ioc_; }

  service::Svc& addService(utils::Logger logger, bool allowUntrustedTargets) override {
    std::lock_guard lock(mutex_);
    return services_.emplace_back(std::move(logger), allowUntrustedTargets, engine_, apiClient_);
  }

  std::size_t busy() override {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& service : services_) total += service.Busy();
    return total;
  }

  // Stops the loop and waits for its threads, so that none runs while the process tears down.
  void stop() {
    ioc_.stop();
    for (auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else if (thread.joinable()) thread.join();
    }
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  net::Engine engine_;
  net::ApiClient apiClient_;
  std::mutex mutex_;
  std::list<service::Svc> services_;
  std::vector<std::thread> threads_;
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
