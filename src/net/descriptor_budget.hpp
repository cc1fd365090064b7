#pragma once
// The process's descriptor budget: the soft RLIMIT_NOFILE split between outbound exchanges,
// inbound connections and the descriptors the process keeps for itself, so that no exchange
// fails and no result is lost for lack of descriptors.
#include <cstddef>

namespace tavrin::net {

// Exchanges admitted at once, split between the loops of a process.
std::size_t outboundSlots();
// Inbound connections the server may hold at once: with them, the exchanges' sockets and the
// descriptors kept for files the process stays within its limit.
std::size_t inboundConnections();

}  // namespace tavrin::net
