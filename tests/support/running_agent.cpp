#include "running_agent.hpp"

#include <stdexcept>

namespace tavrin::testing {

std::optional<std::string> LineCapture::write(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    if (!throwNeedle_.empty() && line.find(throwNeedle_) != std::string_view::npos) {
      throwNeedle_.clear();
      throw std::runtime_error(throwWhat_);
    }
    lines_.emplace_back(line);
  }
  changed_.notify_all();
  return std::nullopt;
}

void LineCapture::throwOnce(std::string needle, std::string what) {
  std::lock_guard lock(mutex_);
  throwNeedle_ = std::move(needle);
  throwWhat_ = std::move(what);
}

std::vector<std::string> LineCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string LineCapture::text() const {
  std::string out;
  for (const auto& line : lines()) out.append(line);
  return out;
}

std::vector<std::string> LineCapture::matching(std::string_view needle) const {
  std::vector<std::string> out;
  for (auto& line : lines())
    if (line.find(needle) != std::string::npos) out.push_back(std::move(line));
  return out;
}

bool LineCapture::waitFor(std::string_view needle, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    for (const auto& line : lines_)
      if (line.find(needle) != std::string::npos) return true;
    return false;
  });
}

struct RunningAgent::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint16_t port = 0;
  bool returned = false;
  bool serverStopped = false;
  std::optional<std::string> result;
};

agent::Options RunningAgent::options() {
  agent::Options options;
  options.Port = 0;
  options.ListenAddresses = {"127.0.0.1"};
  return options;
}

RunningAgent::RunningAgent(agent::Options options)
    : shared_(std::make_shared<Shared>()),
      log_(std::make_shared<LineCapture>()),
      access_(std::make_shared<LineCapture>()),
      faults_(std::make_shared<LineCapture>()) {
  auto shared = shared_;
  auto notify = [shared](auto change) {
    {
      std::lock_guard lock(shared->mutex);
      change(*shared);
    }
    shared->changed.notify_all();
  };
  options.OnListening = [notify](std::uint16_t port) { notify([port](Shared& s) { s.port = port; }); };
  options.OnServerStopped = [notify] { notify([](Shared& s) { s.serverStopped = true; }); };
  if (!options.AccessLog) options.AccessLog = access_;
  if (!options.FaultLog) options.FaultLog = faults_;

  thread_ = std::thread([notify, ctx = ctx_, log = log_, options = std::move(options)]() mutable {
    auto result = agent::Run(ctx, log, std::move(options));
    notify([&result](Shared& s) {
      s.result = std::move(result);
      s.returned = true;
    });
  });

  std::unique_lock lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->port != 0 || shared_->returned; });
  if (shared_->port == 0) {
    const std::string error = shared_->result.value_or("Run returned before listening");
    lock.unlock();
    thread_.join();
    throw std::runtime_error(error);
  }
  port_ = shared_->port;
}

RunningAgent::~RunningAgent() { stop(); }

std::string RunningAgent::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RunningAgent::stop() {
  if (!thread_.joinable()) return;
  ctx_.cancel();
  thread_.join();
  waitForServerStopped(std::chrono::seconds(30));
}

bool RunningAgent::waitForReturn(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->returned; });
}

std::optional<std::string> RunningAgent::runResult() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->result;
}

bool RunningAgent::waitForServerStopped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->serverStopped; });
}

}  // namespace tavrin::testing
