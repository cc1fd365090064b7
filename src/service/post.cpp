// The result post: one outcome record to the API server, never repeated.
#include "net/client.hpp"
#include "relay_models/json.hpp"
#include "service/api_server_url.hpp"
#include "service/svc.hpp"
#include "service/task_fault.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::service {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> Svc::SendResponse(utils::Context ctx, utils::Logger jobLogger,
                                                              const ClientReq& req, const std::string& requestID,
                                                              const relay::APIResponse& record) const {
  const auto requestField = utils::text("request ID", requestID);

  std::string body;
  try {
    body = relay::toJsonLine(record);
  } catch (const std::exception& fault) {
    // The record could not be written out (no memory for a huge body): its description still
    // gets its one result, an error record.
    jobLogger.error("task error", {requestField, utils::error(utils::faultText(fault))});
    body = relay::toJsonLine(failedRecord(requestID, utils::faultText(fault)));
  }
  auto request = net::makeRequest("POST", resultUrl(settings_.apiServerBaseURL, req.JobID, requestID), std::move(body));
  if (!request) {
    jobLogger.error("failed to create request to send back API response",
                    {requestField, utils::error(request.error().message)});
    co_return request.error().message;
  }
  request->setHeader("Authorization", req.Token);
  request->setHeader("Content-Type", "application/json");

  int status = 0;
  {
    auto reply = co_await here().apiClient->send(std::move(request.value()), std::move(ctx), settings_.resultPostLimit);
    if (!reply) co_return reply.error().message;
    status = reply->status();
    // Read to its end (it is small), so that the transfer ends as curl expects and its
    // connection goes back to the pool instead of being closed mid-answer.
    co_await reply->readAll();
  }

  if (status == 200)
    jobLogger.info("response sent back to API server", {requestField, utils::integer("status", status)});
  else
    jobLogger.warn("API server responded with non OK", {requestField, utils::integer("status code", status)});
  co_return std::nullopt;
}

}  // namespace tavrin::service
