#pragma once
// One call of the target client on Beast: admission, lookup, connection, TLS, the request, the
// answer's head and body, redirects, the whole-exchange limit and cancellation. Everything runs
// on the loop of the TargetSupport it is given; the call must be made from that loop.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"

namespace tavrin::net {

class TargetSupport;
class TargetExchange;
class TargetProxy;

struct TargetPolicy {
  std::chrono::milliseconds limit{0};  // the whole exchange, body included; zero: none
  bool verify = true;                  // check the certificate chain and the host name
  std::uint64_t maxBody = 0;           // the most body bytes a reply may deliver; zero: no cap
  // Decides each hop's proxy (a fixed URL, or a finder for PAC and the system's settings); null:
  // every hop goes direct, at no cost.
  std::shared_ptr<const TargetProxy> proxy;
};

// The failure of a reply whose body is over the cap: "response body exceeds 256 MiB".
utils::Error bodyOverCap(std::uint64_t maxBody);

boost::asio::awaitable<utils::Result<Reply>> sendToTarget(TargetSupport& support, Request request, utils::Context ctx,
                                                          TargetPolicy policy);

// The reply's side of a target exchange: the answer's head and the body as it arrives.
int targetStatus(const TargetExchange& exchange);
const Headers& targetHeaders(const TargetExchange& exchange);
boost::asio::awaitable<utils::Result<std::string>> readSomeOfTarget(TargetExchange& exchange);
boost::asio::awaitable<utils::Result<std::string>> readAllOfTarget(TargetExchange& exchange);

}  // namespace tavrin::net
