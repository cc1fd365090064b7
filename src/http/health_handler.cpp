#include "http/agent.hpp"

namespace tavrin::http {

boost::asio::awaitable<void> Agent::HealthHandler(RequestContext& c) const {
  logger.info("health check request received");
  c.json(200, R"({"status":"ok"})");
  co_return;
}

}  // namespace tavrin::http
