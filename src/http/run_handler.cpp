// POST /run/:jobID: starts a job under the agent's context and answers at once.
#include "http/agent.hpp"
#include "service/svc.hpp"

namespace tavrin::http {

boost::asio::awaitable<void> Agent::RunHandler(RequestContext& c) const {
  const auto token = c.header("Authorization");
  if (token.empty()) {
    c.text(401, "missing Authorization header");
    co_return;
  }
  const auto jobID = c.param("jobID");
  if (jobID.empty()) {
    c.text(400, "jobId missing in path");
    co_return;
  }
  // The job runs under the agent's context, so it outlives this call and its client.
  svc->StartJob(serverCtx, service::ClientReq{std::string(jobID), std::string(token)});
  c.status(200);
}

}  // namespace tavrin::http
