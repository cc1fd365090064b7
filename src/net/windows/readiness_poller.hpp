#pragma once
// One thread for the whole process that waits with select() until sockets are ready, and posts
// the end of each wait to the loop that started it. curl's sockets are watched here rather than
// by Asio's own reactor on Windows: the completion port keeps a socket once it is associated,
// and curl hands the same socket over again; a failed connect shows only in select()'s except
// set, which Asio's write wait never looks at; and curl closes some sockets before it stops
// watching them, which fails a whole select() call.
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/system/error_code.hpp>

namespace tavrin::net {

enum class SocketReadiness { Read, Write };

// Called once on the loop of its wait: success when the socket is ready (a write wait also ends
// when a connect failed, which the caller learns from SO_ERROR), operation_aborted when the wait
// was cancelled, or the system's error when the socket was found closed.
using ReadinessHandler = std::function<void(boost::system::error_code)>;

// Starts the poller's thread if it has not started: empty when it runs, else the system's reason.
std::string startReadinessPoller();

// Waits once until `socket` is ready, then posts `handler` to `executor`. `owner` names the
// waits that one cancelReadinessWaits call ends together. The poller must have started.
void awaitReadiness(std::uintptr_t socket, SocketReadiness readiness, const void* owner,
                    const boost::asio::any_io_executor& executor, ReadinessHandler handler);

// Ends every pending wait of `owner`, each handler posted with operation_aborted. Once it returns
// the poller holds nothing of `owner`'s, so the socket may be closed.
void cancelReadinessWaits(const void* owner);

}  // namespace tavrin::net
