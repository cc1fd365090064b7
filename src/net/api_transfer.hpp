#pragma once
// How one hop of the API-server client becomes a curl easy handle: its options, the header
// lines curl sends, and the reading of the answer's head and body into the transfer.
#include <chrono>
#include <memory>
#include <string>

#include "net/engine_impl.hpp"
#include "net/hop.hpp"
#include "net/proxy_finder.hpp"

namespace tavrin::net {

// The API-server client's settings for one exchange.
struct ApiPolicy {
  std::chrono::milliseconds limit{0};  // whole exchange; zero: none
  ProxyChoice proxy{};                 // for this hop
};

// A transfer for hop, ready to start; timeout limits it (zero: none). Its easy handle is made
// when the engine admits it.
std::shared_ptr<Transfer> makeTransfer(Engine::Impl& engine, Hop hop, ApiPolicy policy,
                                       std::chrono::milliseconds timeout);

}  // namespace tavrin::net
