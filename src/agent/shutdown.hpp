#pragma once
// The shutdown watcher: stops the server on a stop request (Ctrl+C, SIGTERM) or the end of the
// agent's context.
#include <chrono>
#include <functional>
#include <memory>

#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace boost::asio {
class io_context;
}
namespace tavrin::http {
class Server;
}

namespace tavrin::agent {

// Subscribes to stop requests at once and for good (later ones are absorbed), then waits on a
// task of its own for a request or the end of ctx and shuts the server down within
// deadline. onStopped, when given, runs once the shutdown has finished.
void shutdownOnSignal(boost::asio::io_context& ioc, utils::Context ctx, utils::Logger logger,
                      std::shared_ptr<http::Server> server, std::chrono::milliseconds deadline,
                      std::function<void()> onStopped);

}  // namespace tavrin::agent
