#pragma once
// The agent started in-process on a free loopback port, for tests that talk to it over real
// sockets.
//
//   RunningAgent agent;                                   // or RunningAgent(options)
//   RawResponse r = rawExchange("127.0.0.1", agent.port(),
//                               "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
//   EXPECT_TRUE(agent.log().waitFor("health check request received", 2s));
//   agent.access().text();                                // access lines
//   agent.stop();                                         // ends the agent's context, waits
//
// Options default to Port 0 on 127.0.0.1 with every output captured; RunningAgent::options()
// gives those defaults to adjust (APIServerURI, ConsoleURI, AllowUntrustedTargets, ...).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/run.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::testing {

// A writer that keeps every line; safe for concurrent use.
class LineCapture final : public utils::Writer {
 public:
  std::optional<std::string> write(std::string_view line) override;

  std::vector<std::string> lines() const;
  std::string text() const;
  // Lines holding needle.
  std::vector<std::string> matching(std::string_view needle) const;
  // True once a line holding needle has been written.
  bool waitFor(std::string_view needle, std::chrono::milliseconds timeout) const;
  // The next write of a line holding needle throws std::runtime_error(what) instead of keeping
  // the line: a step of the agent that fails with an exception, as when memory runs out.
  void throwOnce(std::string needle, std::string what);

 private:
  mutable std::mutex mutex_;
  std::string throwNeedle_, throwWhat_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class RunningAgent {
 public:
  // Defaults for tests: Port 0 on 127.0.0.1; log, access lines and fault reports captured.
  static agent::Options options();

  // Starts Run on a thread of its own and waits until it listens. Throws std::runtime_error
  // with Run's error when it fails to start.
  explicit RunningAgent(agent::Options options = RunningAgent::options());
  ~RunningAgent();
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path = "") const;

  const LineCapture& log() const { return *log_; }
  // See LineCapture::throwOnce: the agent's next log line holding needle fails with what.
  void throwOnLogLine(std::string needle, std::string what) { log_->throwOnce(std::move(needle), std::move(what)); }
  const LineCapture& access() const { return *access_; }
  const LineCapture& faults() const { return *faults_; }
  const utils::Context& context() const { return ctx_; }

  // Ends the agent's context, then waits for Run to return and for the server to finish.
  void stop();
  // True once Run has returned; its result then is in runResult().
  bool waitForReturn(std::chrono::milliseconds timeout);
  std::optional<std::string> runResult() const;
  // True once a shutdown has finished (after a signal or stop()).
  bool waitForServerStopped(std::chrono::milliseconds timeout);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LineCapture> log_;
  std::shared_ptr<LineCapture> access_;
  std::shared_ptr<LineCapture> faults_;
  utils::Context ctx_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tavrin::testing
