// Direct execution: one request description performed against its target, the outcome
// returned as a record, failures included.
#include <chrono>

#include "net/client.hpp"
#include "relay_models/atg.hpp"
#include "service/svc.hpp"

namespace tavrin::service {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kDirectTargetLimit{30};

// A record that tells a failure by its status and body alone.
relay::APIResponse failureRecord(std::int64_t status, std::string body) {
  relay::APIResponse record;
  record.Status = status;
  record.Body = std::move(body);
  record.Headers = {{"content-type", "application/json"}};
  return record;
}

}  // namespace

asio::awaitable<relay::APIResponse> Svc::ExecuteHTTPRequest(utils::Context ctx, utils::Logger logger,
                                                            relay::APIRequest request) const {
  auto outgoing = net::makeRequest(request.Method, request.URL, std::move(request.Body));
  if (!outgoing) {
    logger.error("Failed to create HTTP request", {utils::error(outgoing.error().message)});
    co_return failureRecord(400, "invalid request: " + outgoing.error().message);
  }
  for (const auto& [name, value] : request.Headers) outgoing->setHeader(name, value);

  net::TargetOptions targets = settings_.targets;
  targets.limit = kDirectTargetLimit;
  net::TargetClient client(*here().engine, std::move(targets));
  auto reply = co_await client.send(std::move(outgoing.value()), std::move(ctx));
  if (!reply) {
    logger.error("Request execution failed", {utils::error(reply.error().message)});
    co_return failureRecord(502, reply.error().message);
  }

  auto body = co_await reply->readAll();
  if (!body) {
    logger.error("Failed to read response body", {utils::error(body.error().message)});
    // A body over the cap is the target's doing, like any other bad answer from it.
    co_return failureRecord(body.error().tooLarge ? 502 : 500, body.error().message);
  }

  relay::APIResponse record;
  record.Status = reply->status();
  record.Headers = relay::atg::HeaderMapToStringMap(reply->headers(), ", ");
  record.Body = std::move(body.value());
  co_return record;
}

}  // namespace tavrin::service
