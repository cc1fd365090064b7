#include "net/descriptor_budget.hpp"

#include <algorithm>

#include "platform/descriptors.hpp"

namespace tavrin::net {

namespace {

// More sockets at once than this only adds kernel and curl bookkeeping: a 20,000-request job on
// loopback finished 1.7 times sooner with 1,024 slots than with the ~7,000 that the budget
// allowed. 1,024 still lets a thousand slow targets be waited on at once.
constexpr std::size_t kMaxSlots = 1024;

// Descriptors kept for what is neither an inbound connection nor an outbound exchange: the
// loops' own (epoll, eventfd, timerfd), the listeners, standard streams, name lookups and the
// files read while serving (hosts, resolver and certificate files).
constexpr std::size_t kOwnDescriptors = 64;

struct DescriptorBudget {
  std::size_t outboundSlots;
  std::size_t inboundConnections;
};

// The soft RLIMIT_NOFILE split three ways. A reserve of a quarter (at least 256) holds the
// server's connections and kOwnDescriptors. A third of the rest is exchanges admitted at once (at
// most kMaxSlots), since each slot may stand for three descriptors: an exchange may hold two (a
// second socket while it races two addresses, or curl's socket and our duplicate of it; see
// engine_sockets.cpp), and the API client's idle pool keeps up to one connection per slot (see
// Engine::Impl) after its exchange has given the slot back. Both clients are admitted through
// one counter per loop (Slots, shared by the engine), so that the slots bound their exchanges
// together. So that inbound connections, exchanges, the idle pool and the descriptors kept aside
// never outgrow the limit together, the server accepts at most the reserve less kOwnDescriptors
// at once.
DescriptorBudget budgetFromDescriptorLimit() {
  const std::size_t budget = platform::descriptorLimit();
  const std::size_t reserve = std::max<std::size_t>(256, budget / 4);
  const std::size_t fromBudget = budget > reserve + 48 ? (budget - reserve) / 3 : 16;
  return {std::min<std::size_t>(fromBudget, kMaxSlots), reserve - kOwnDescriptors};
}

}  // namespace

std::size_t outboundSlots() { return budgetFromDescriptorLimit().outboundSlots; }
std::size_t inboundConnections() { return budgetFromDescriptorLimit().inboundConnections; }

}  // namespace tavrin::net
