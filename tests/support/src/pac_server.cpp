/*
 * Serves a proxy auto-config script at /proxy.pac and lets a test swap it while the server runs.
 * The request handler and setScript() share the text under one mutex, so a fetch gets the old
 * script or the new one, not a mixture.
 */
#include "support/pac_server.hpp"

#include <fmt/format.h>

#include <mutex>

#include "support/test_server.hpp"

namespace tavrin::testing {

std::string pacScript(const std::vector<std::string>& proxiedHosts, const std::string& proxyHostPort) {
  std::string script = "function FindProxyForURL(url, host) {\n";
  for (const std::string& host : proxiedHosts) {
    script += fmt::format("  if (host == \"{}\") return \"PROXY {}\";\n", host, proxyHostPort);
  }
  return script + "  return \"DIRECT\";\n}\n";
}

// The server comes last so that mu and script exist before its first request and outlive it on
// destruction.
struct PacServer::Impl {
  std::mutex mu;
  std::string script;
  TestServer server;

  explicit Impl(std::string text)
      : script(std::move(text)), server([this](const RecordedRequest& request) {
          if (request.target != "/proxy.pac") return Reply::text(404, "no such file\n");
          std::lock_guard lock(mu);
          return Reply::text(200, script, "application/x-ns-proxy-autoconfig");
        }) {}
};

PacServer::PacServer(std::string script) : impl_(std::make_unique<Impl>(std::move(script))) {}
PacServer::~PacServer() = default;

std::string PacServer::url() const { return impl_->server.url() + "/proxy.pac"; }

void PacServer::setScript(std::string script) {
  std::lock_guard lock(impl_->mu);
  impl_->script = std::move(script);
}

std::size_t PacServer::fetchCount() const { return impl_->server.requestCount(); }

}  // namespace tavrin::testing
