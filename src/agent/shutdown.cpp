#include "agent/shutdown.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "platform/stop_signals.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using utils::kUseTuple;

// A stop request sets the timer's expiry into the past, so that a wait on it ends at once,
// whether it had started before the request or starts after it.
asio::awaitable<void> watch(utils::Context ctx, utils::Logger logger, std::shared_ptr<http::Server> server,
                            std::shared_ptr<asio::steady_timer> stopRequested, std::chrono::milliseconds deadline,
                            std::function<void()> onStopped) {
  auto executor = stopRequested->get_executor();
  auto ctxEnded = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto registration = ctx.onCancel([executor, ctxEnded] { asio::post(executor, [ctxEnded] { ctxEnded->cancel(); }); });

  auto first = co_await (stopRequested->async_wait(kUseTuple) || ctxEnded->async_wait(kUseTuple));
  registration.reset();
  if (first.index() == 0) logger.warn("shutdown signal received");

  if (auto error = co_await server->shutdown(deadline)) logger.error("server shutdown error", {utils::error(*error)});
  server.reset();
  if (onStopped) onStopped();
}

}  // namespace

void shutdownOnSignal(asio::io_context& ioc, utils::Context ctx, utils::Logger logger,
                      std::shared_ptr<http::Server> server, std::chrono::milliseconds deadline,
                      std::function<void()> onStopped) {
  auto strand = asio::make_strand(ioc);
  auto stopRequested = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
  // The subscription stays: later requests move a timer that nobody waits on any more.
  platform::onStopRequests([strand, stopRequested](platform::StopRequest) {
    asio::post(strand, [stopRequested] { stopRequested->expires_at(asio::steady_timer::time_point::min()); });
  });
  asio::co_spawn(strand,
                 watch(std::move(ctx), std::move(logger), std::move(server), std::move(stopRequested), deadline,
                       std::move(onStopped)),
                 asio::detached);
}

}  // namespace tavrin::agent
