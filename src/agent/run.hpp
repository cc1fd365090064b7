#pragma once
// Switches the agent on: logger, relay service, HTTP server; serves until shut down.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_options.hpp"
#include "net/trust_options.hpp"
#include "tavrin/version.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::http {
class Router;
}

namespace tavrin::agent {

inline constexpr const char* kDefaultAPIServerURI = "https://api.tavrin.example";
inline constexpr const char* kDefaultConsoleURI = "https://console.tavrin.example";
inline constexpr std::uint64_t kDefaultMaxResponseBody = std::uint64_t{256} << 20;

struct Options {
  std::int64_t Port = 43900;
  std::string APIServerURI = kDefaultAPIServerURI;
  std::string Version = kVersion;
  bool AllowUntrustedTargets = false;
  std::string ConsoleURI = kDefaultConsoleURI;
  // Hardening beyond the fixed start values.
  std::vector<std::string> ListenAddresses = {"127.0.0.1", "::1"};
  std::vector<std::string> AllowedHosts;  // names admitted besides localhost and IP literals
  // The most body a target may send, zero for no cap: a record is held whole in memory.
  std::uint64_t MaxResponseBody = kDefaultMaxResponseBody;
  // Extra trusted roots, hosts whose certificates go unchecked, the client certificate. Files are
  // read when Run starts; a bad one makes Run return an error naming it.
  net::TrustOptions Trust;
  // Proxies toward the API server and toward targets.
  net::ProxyOptions Proxy;

  // Hooks for the programs and for tests; all optional.
  std::function<void(std::uint16_t port)> OnListening;  // the bound port (Port 0 picks a free one)
  std::function<void()> OnServerStopped;                // a shutdown has finished, in time or past its deadline
  std::function<void(http::Router&)> ExtendRouter;      // adds routes after the agent's own
  std::shared_ptr<utils::Writer> AccessLog;             // access lines; null means standard output
  std::shared_ptr<utils::Writer> FaultLog;              // fault reports; null means standard error
  std::chrono::milliseconds ShutdownDeadline{5000};
  // Slow-client limits: a request head must arrive within RequestHeadTimeout, and a kept-alive
  // connection that stays silent for IdleTimeout is closed.
  std::chrono::milliseconds RequestHeadTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds IdleTimeout{std::chrono::minutes(5)};
  // Inbound connections served at once; beyond them callers wait in the listen queue. 0: as
  // many as the descriptor budget leaves beside outbound calls.
  std::size_t MaxConnections = 0;
  // A result post that has not been answered within this time fails.
  std::chrono::milliseconds ResultPostLimit{std::chrono::minutes(2)};
};

// Blocks while the server serves. Returns no error when shut down by a signal or by the end of
// ctx, otherwise the error with which loading the trust files, listening or serving failed.
// The trust settings hold for the process-wide loops: the latest Run's apply.
// Runs on the agent's process-wide event loop (a thread per core), which outlives it: jobs and
// requests in progress go on after it returns.
std::optional<std::string> Run(utils::Context ctx, std::shared_ptr<utils::Writer> writer, Options options);

// Jobs and request tasks still running in every relay service that Run has built.
std::size_t tasksRunning();

}  // namespace tavrin::agent
