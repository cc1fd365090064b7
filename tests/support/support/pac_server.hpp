#pragma once
// A proxy auto-config (PAC) file served over HTTP from 127.0.0.1.
//
//   SquidProxy proxy;
//   PacServer pac(pacScript({"api.egress.test"}, proxy.hostPort()));  // the rest goes DIRECT
//   ... point the client at pac.url() ("http://127.0.0.1:PORT/proxy.pac"), or at
//       pac.url() with a "pac+" prefix where a proxy setting takes one ...
//   EXPECT_GE(pac.fetchCount(), 1u);
//
// Any other path gets 404. The answer is HTTP/1.1 with a Content-Length and the PAC media type.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::testing {

// A PAC script that sends requests for exactly these host names through the HTTP proxy at
// `proxyHostPort` ("127.0.0.1:3128") and everything else DIRECT.
std::string pacScript(const std::vector<std::string>& proxiedHosts, const std::string& proxyHostPort);

class PacServer {
 public:
  explicit PacServer(std::string script);
  ~PacServer();
  PacServer(const PacServer&) = delete;
  PacServer& operator=(const PacServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT/proxy.pac"
  void setScript(std::string script);
  std::size_t fetchCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
