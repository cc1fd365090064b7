#pragma once
// Routing by method and exact percent-decoded path, and the chain every routed or unrouted
// request passes: request log, fault recovery, CORS filter, handler.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/cors.hpp"
#include "http/exchange.hpp"
#include "utils/logger.hpp"

namespace tavrin::http {

using Handler = std::function<boost::asio::awaitable<void>(RequestContext&)>;

struct RouterOptions {
  CorsPolicy cors;
  std::vector<std::string> allowedHosts;     // names admitted in Host besides localhost and IP literals
  std::shared_ptr<utils::Writer> accessLog;  // access lines; null means standard output
  std::shared_ptr<utils::Writer> faultLog;   // fault reports; null means standard error
};

class Router {
 public:
  explicit Router(RouterOptions options);

  // Registers a route. A segment ":name" matches exactly one non-empty segment.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  // Answers the request in exchange, running the chain when it applies. Returns true when the
  // request went through the chain and so gets an access line once its answer is sent.
  boost::asio::awaitable<bool> dispatch(Exchange& exchange) const;

  // Writes the access line of a request that went through the chain, and one line per error.
  void logAccess(const Exchange& exchange, std::chrono::system_clock::time_point started,
                 std::chrono::nanoseconds latency) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // ":name" for a parameter
    Handler handler;
  };

  const Route* match(std::string_view method, std::string_view path,
                     std::vector<std::pair<std::string_view, std::string>>* params) const;
  bool redirectTrailingSlash(Exchange& exchange) const;
  // A broken connection is recorded on the request; any other fault is reported and answered 500.
  template <class SystemError>
  void recover(Exchange& exchange, const SystemError& fault) const;
  void reportFault(Exchange& exchange, std::string_view what) const;

  std::vector<Route> routes_;
  CorsFilter cors_;
  std::vector<std::string> allowedHosts_;
  std::shared_ptr<utils::Writer> accessLog_;
  std::shared_ptr<utils::Writer> faultLog_;
};

}  // namespace tavrin::http
