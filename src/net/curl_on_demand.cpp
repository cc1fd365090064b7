/*
 * Fills the libcurl table and runs its global set-up on first use, then answers both accessors
 * from that one stored outcome.
 */
#include "net/curl_on_demand.hpp"

#include <stdexcept>

namespace tavrin::net {
namespace {

struct Loaded {
  CurlFunctions functions;
  std::string failure;
};

Loaded load() {
  Loaded loaded;
  loaded.failure = fillCurlFunctions(loaded.functions);
  // After a failed fill globalInit may still be null, so the failure is tested first.
  if (loaded.failure.empty() && loaded.functions.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    loaded.failure = "libcurl failed to initialise";
  return loaded;
}

const Loaded& loaded() {
  // Concurrent first callers wait here for one load; a recorded failure stays and is not retried.
  static const Loaded once = load();
  return once;
}

}  // namespace

const std::string& curlLoadFailure() { return loaded().failure; }

const CurlFunctions& curlFunctions() {
  const Loaded& once = loaded();
  if (!once.failure.empty()) throw std::logic_error("libcurl called while unavailable: " + once.failure);
  return once.functions;
}

}  // namespace tavrin::net
