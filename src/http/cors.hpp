#pragma once
// The cross-origin filter: one admitted origin, two header sets built once from the policy.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/exchange.hpp"

namespace tavrin::http {

struct CorsPolicy {
  std::string consoleURI;  // its origin is the one admitted
  std::vector<std::string> allowMethods{"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  std::vector<std::string> allowHeaders{"Origin",
                                        "Content-Type",
                                        "Content-Length",
                                        "Accept-Encoding",
                                        "X-CSRF-Token",
                                        "Authorization",
                                        "Access-Control-Request-Private-Network"};
  std::vector<std::string> exposeHeaders{"Content-Length"};
  bool allowCredentials = true;
  bool allowPrivateNetwork = true;
  std::chrono::seconds maxAge = std::chrono::hours(12);
};

// "scheme://host[:port]" of an absolute URI, lower-cased; user information and path dropped.
std::string originOf(std::string_view uri);

enum class ListKind { Methods, HeaderNames };
// Trims, lower-cases and de-duplicates the entries (first kept), then upper-cases methods or
// puts header names into canonical form, and joins them with ",".
std::string normalizedList(const std::vector<std::string>& entries, ListKind kind);

class CorsFilter {
 public:
  explicit CorsFilter(const CorsPolicy& policy);

  // Returns false when it has answered the request and the chain stops.
  bool apply(Exchange& exchange) const;

 private:
  std::string origin_;
  HeaderList normal_;
  HeaderList preflight_;
};

}  // namespace tavrin::http
