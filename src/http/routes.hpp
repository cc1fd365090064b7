#pragma once
#include <memory>

#include "http/agent.hpp"
#include "http/router.hpp"

namespace tavrin::http {

// GET /health, POST /run/:jobID and POST /execute-request, each bound to the one Agent.
void addAgentRoutes(Router& router, const std::shared_ptr<const Agent>& agent);

}  // namespace tavrin::http
