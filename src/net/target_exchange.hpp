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

// The failure of a reply whose body is over the cap: "response body exceeds 256 MiB".
utils::Error bodyOverCap(std::uint64_t maxBody);

boost::asio::awaitable<utils::Result<Reply>> sendToTarget(TargetSupport& support, Request request, utils::Context ctx,
                                                          TargetOptions options);

}  // namespace tavrin::net
