#pragma once
// Switches the agent on: logger, relay service, HTTP server; serves until shut down.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::agent {

inline constexpr const char* kDefaultAPIServerURI = "https://api.tavrin.example";
inline constexpr const char* kDefaultConsoleURI = "https://console.tavrin.example";

struct Options {
  std::int64_t Port = 43900;
  std::string APIServerURI = kDefaultAPIServerURI;
  std::string Version = TAVRIN_VERSION;
  bool AllowUntrustedTargets = false;
  std::string ConsoleURI = kDefaultConsoleURI;
  // Hardening beyond the fixed start values.
  std::vector<std::string> ListenAddresses = {"127.0.0.1", "::1"};
  std::vector<std::string> AllowedHosts;  // names admitted besides localhost and IP literals
};

// Blocks while the server serves. Returns no error when shut down by a signal or by the end of
// ctx, otherwise the error with which listening or serving failed.
std::optional<std::string> Run(utils::Context ctx, std::shared_ptr<utils::Writer> writer, Options options);

}  // namespace tavrin::agent
