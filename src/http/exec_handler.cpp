// POST /execute-request: performs one request description and answers with its outcome record.
#include <chrono>

#include "http/agent.hpp"
#include "relay_models/json.hpp"
#include "service/svc.hpp"

namespace tavrin::http {

boost::asio::awaitable<void> Agent::ExecReqHandler(RequestContext& c) const {
  const auto start = std::chrono::steady_clock::now();
  auto log = logger.with({utils::text("handler", "ExecuteHandler")});

  relay::APIRequest request;
  if (auto failure = relay::readAPIRequest(c.takeBody(), request)) {
    log.error("Failed to parse request", {utils::error(failure->message)});
    c.json(400, R"({"error":"Invalid request format"})");
    co_return;
  }
  log = log.with({utils::text("method", request.Method)});

  // Runs under the call's own context: the exchange is abandoned when the caller goes away.
  auto response = co_await svc->ExecuteHTTPRequest(c.context(), log, std::move(request));
  log.info("Request processed", {utils::duration("duration", std::chrono::steady_clock::now() - start)});
  c.json(200, relay::toJson(response));
}

}  // namespace tavrin::http
