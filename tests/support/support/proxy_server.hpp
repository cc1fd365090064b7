#pragma once
// ProxyServer: an HTTP forward proxy on 127.0.0.1 that records who used it.
//
//   ProxyServer proxy;
//   setenv("HTTPS_PROXY", proxy.url().c_str(), 1);   // "http://127.0.0.1:PORT"
//   ... the client under test reaches a TestServer or FakeApiServer through it ...
//   ASSERT_TRUE(proxy.waitForRequests(1, 5s));
//   EXPECT_EQ(proxy.requests()[0].method, "CONNECT");  // target "127.0.0.1:PORT"
//
// Absolute-form requests ("GET http://127.0.0.1:PORT/path HTTP/1.1") are forwarded in origin
// form with "Connection: close" (hop-by-hop and Proxy-* headers dropped), and the answer is
// relayed byte for byte as it arrives; the client connection closes after it. CONNECT opens a
// tunnel that relays bytes both ways until either side closes. Only loopback destinations are
// served: others get 403, unreachable ones 502. Every request is recorded before it is served.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_message.hpp"

namespace tavrin::testing {

class ProxyServer {
 public:
  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
