// Stand-ins for the job relay and direct execution routes until the relay service answers them.
#include "http/agent.hpp"

namespace tavrin::http {

boost::asio::awaitable<void> Agent::RunHandler(RequestContext& c) const {
  c.text(501, "not implemented");
  co_return;
}

boost::asio::awaitable<void> Agent::ExecReqHandler(RequestContext& c) const {
  c.text(501, "not implemented");
  co_return;
}

}  // namespace tavrin::http
