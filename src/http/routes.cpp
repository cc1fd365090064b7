#include "http/routes.hpp"

namespace tavrin::http {

void addAgentRoutes(Router& router, const std::shared_ptr<const Agent>& agent) {
  router.add("GET", "/health", [agent](RequestContext& c) { return agent->HealthHandler(c); });
  router.add("POST", "/run/:jobID", [agent](RequestContext& c) { return agent->RunHandler(c); });
  router.add("POST", "/execute-request", [agent](RequestContext& c) { return agent->ExecReqHandler(c); });
}

}  // namespace tavrin::http
