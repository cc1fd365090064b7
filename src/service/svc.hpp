#pragma once
// The relay service record: the job relay and direct execution hang on it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"
#include "relay_models/records.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::net {
class Engine;
class ApiClient;
class Slots;
class ProxyFinder;
class TargetProxy;
}  // namespace tavrin::net

namespace tavrin::service {

// A job's identity as the agent's HTTP API received it. JSON names "jobId" and "token";
// never read or written as JSON.
struct ClientReq {
  std::string JobID;
  std::string Token;
};

// Counts one job or request task as running for as long as it lives.
class BusyToken {
 public:
  explicit BusyToken(std::shared_ptr<std::atomic<std::size_t>> count);
  BusyToken(BusyToken&&) noexcept = default;
  BusyToken& operator=(BusyToken&&) noexcept = delete;
  BusyToken(const BusyToken&) = delete;
  BusyToken& operator=(const BusyToken&) = delete;
  ~BusyToken();

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

inline constexpr std::chrono::milliseconds kResultPostLimit = std::chrono::minutes(2);

struct Settings {
  // Certificate checking, the body cap and the proxy toward targets; each use sets its own limit.
  net::TargetOptions targets;
  std::string apiServerBaseURL;  // no trailing slash
  // Bounds each result post, so that an API server that never answers cannot hold a task (and
  // the headless program's exit) for ever.
  std::chrono::milliseconds resultPostLimit = kResultPostLimit;
  // Decides the proxy toward the API server; null for the environment's, else the system's.
  std::shared_ptr<net::ProxyFinder> apiProxies;
};

// The outbound side of one event loop: its engine, its client toward the API server, and the
// admission of the request tasks that run on it.
struct Lane {
  net::Engine* engine = nullptr;
  std::shared_ptr<net::ApiClient> apiClient;
  std::shared_ptr<net::Slots> requestTasks;
};

// Lifetime: the job and request tasks started by StartJob hold a plain `this` (and the
// coroutines they await borrow it): the caller owns the Svc and must keep it, and the engines,
// until every task has ended (tasksRunning() is 0) or the loops have stopped for good. The process
// runtime never destroys its services or engines; at exit it only stops and joins the loops.
class Svc {
 public:
  // engines: one per event loop. A job task and each request task run wholly on one loop, and
  // the tasks are spread over the loops in turn.
  Svc(utils::Logger logger, Settings settings, const std::vector<net::Engine*>& engines);

  // Starts ProcessJob on a task of its own and returns at once.
  void StartJob(utils::Context ctx, ClientReq req) const;
  // Jobs and request tasks still running (the headless program waits for none before exiting).
  std::size_t tasksRunning() const;

  boost::asio::awaitable<void> ProcessJob(utils::Context ctx, ClientReq req) const;
  // Returns an error text only when posting an error record failed.
  boost::asio::awaitable<std::optional<std::string>> HandleTask(utils::Context ctx, utils::Logger jobLogger,
                                                                ClientReq req, relay::APIRequest task) const;
  // Returns an error text when the post got no answer.
  boost::asio::awaitable<std::optional<std::string>> SendResponse(utils::Context ctx, utils::Logger jobLogger,
                                                                  const ClientReq& req, const std::string& requestID,
                                                                  const relay::APIResponse& record) const;
  // Always returns a record. The request is taken by value so that its body is moved, not
  // copied, into the outgoing request.
  boost::asio::awaitable<relay::APIResponse> ExecuteHTTPRequest(utils::Context ctx, utils::Logger logger,
                                                                relay::APIRequest request) const;

 private:
  BusyToken busyToken() const { return BusyToken(busy_); }
  // The lane of the loop the caller runs on (the first one off the loops).
  const Lane& here() const;
  // The lanes in turn, to spread tasks.
  const Lane& nextLane() const;
  // Starts a request task of a job on a task of its own.
  void startTask(utils::Context ctx, utils::Logger jobLogger, ClientReq req, relay::APIRequest task) const;
  boost::asio::awaitable<void> runTask(BusyToken token, const Lane& lane, utils::Context ctx, utils::Logger jobLogger,
                                       ClientReq req, relay::APIRequest task) const;
  // HandleTask's steps; posting is set before a post begins.
  boost::asio::awaitable<std::optional<std::string>> executeAndPost(const utils::Context& ctx,
                                                                    const utils::Logger& jobLogger,
                                                                    const ClientReq& req, const relay::APIRequest& task,
                                                                    bool& posting) const;
  // Posts a status 500 record carrying the error text; returns the post's error.
  boost::asio::awaitable<std::optional<std::string>> postErrorRecord(utils::Context ctx, const utils::Logger& jobLogger,
                                                                     const ClientReq& req, const std::string& requestID,
                                                                     std::string error) const;

  utils::Logger logger_;
  Settings settings_;
  std::vector<Lane> lanes_;
  std::shared_ptr<std::atomic<std::size_t>> busy_;
  std::shared_ptr<std::atomic<std::size_t>> turn_;
};

}  // namespace tavrin::service
