// The request task of a job: executes one request description against its target and posts
// the outcome to the API server.
#include <chrono>

#include "net/client.hpp"
#include "relay_models/atg.hpp"
#include "service/svc.hpp"
#include "service/task_fault.hpp"

namespace tavrin::service {

namespace asio = boost::asio;

namespace {
using utils::error;
using utils::integer;
using utils::text;

constexpr std::chrono::seconds kJobTargetLimit{15};
}  // namespace

asio::awaitable<std::optional<std::string>> Svc::HandleTask(utils::Context ctx, utils::Logger jobLogger, ClientReq req,
                                                            relay::APIRequest task) const {
  bool posting = false;  // once a post has begun, another one could give the description two results
  std::string fault;
  try {
    co_return co_await executeAndPost(ctx, jobLogger, req, task, posting);
  } catch (...) {
    fault = faultText(std::current_exception());
  }
  // An exception (out of memory for a huge body, say) must not end the task silently: the
  // API server would wait for this result for ever.
  jobLogger.error("task error", {text("request ID", task.ReqID), error(fault)});
  if (posting) co_return std::nullopt;
  co_return co_await postErrorRecord(ctx, jobLogger, req, task.ReqID, std::move(fault));
}

asio::awaitable<std::optional<std::string>> Svc::executeAndPost(const utils::Context& ctx,
                                                                const utils::Logger& jobLogger, const ClientReq& req,
                                                                const relay::APIRequest& task, bool& posting) const {
  net::TargetOptions targets = settings_.targets;
  targets.limit = kJobTargetLimit;
  net::TargetClient client(*here().engine, std::move(targets));
  const auto requestID = text("request ID", task.ReqID);

  auto request = net::makeRequest(task.Method, task.URL, task.Body);
  if (!request) {
    jobLogger.error("failed to create request", {requestID, error(request.error().message)});
    posting = true;
    co_return co_await postErrorRecord(ctx, jobLogger, req, task.ReqID, request.error().message);
  }
  for (const auto& [name, value] : task.Headers) request->setHeader(name, value);

  // The target's connection is released before any post, so that a task never holds one
  // while it waits for another.
  relay::APIResponse record;
  std::optional<std::string> readFailure;
  {
    auto reply = co_await client.send(std::move(request.value()), ctx);
    if (!reply) {
      jobLogger.error("failed to execute request", {requestID, error(reply.error().message)});
      posting = true;
      co_return co_await postErrorRecord(ctx, jobLogger, req, task.ReqID, reply.error().message);
    }
    jobLogger.info("request completed", {requestID, integer("status", reply->status())});

    auto body = co_await reply->readAll();
    if (body) {
      record.ReqID = task.ReqID;
      record.Body = std::move(body.value());
      record.Headers = relay::atg::HeaderMapToStringMap(reply->headers(), ",");
      record.Status = reply->status();
    } else {
      readFailure = body.error().message;
    }
  }

  if (readFailure) {
    // Reported to the API server as well, so that the run does not wait for this result forever.
    jobLogger.error("failed to read response body", {requestID, error(readFailure)});
    posting = true;
    co_return co_await postErrorRecord(ctx, jobLogger, req, task.ReqID, std::move(*readFailure));
  }
  posting = true;
  if (auto failure = co_await SendResponse(ctx, jobLogger, req, task.ReqID, record))
    jobLogger.error("failed to send response back to API server", {requestID, error(failure)});
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> Svc::postErrorRecord(utils::Context ctx, const utils::Logger& jobLogger,
                                                                 const ClientReq& req, const std::string& requestID,
                                                                 std::string error) const {
  auto failure =
      co_await SendResponse(std::move(ctx), jobLogger, req, requestID, failedRecord(requestID, std::move(error)));
  if (failure)
    jobLogger.error("failed to send error response back to API server",
                    {text("request ID", requestID), utils::error(failure)});
  co_return failure;
}

}  // namespace tavrin::service
