#pragma once
// The owner of the three route handlers, built once by Run and read-only afterwards.
#include <boost/asio/awaitable.hpp>

#include "http/request_context.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::service {
class Svc;
}

namespace tavrin::http {

struct Agent {
  utils::Context serverCtx;
  utils::Logger logger;
  service::Svc* svc = nullptr;

  boost::asio::awaitable<void> HealthHandler(RequestContext& c) const;
  boost::asio::awaitable<void> RunHandler(RequestContext& c) const;
  boost::asio::awaitable<void> ExecReqHandler(RequestContext& c) const;
};

}  // namespace tavrin::http
