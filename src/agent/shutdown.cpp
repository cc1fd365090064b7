#include "agent/shutdown.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "utils/use_tuple.hpp"

namespace tavrin::agent {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using utils::kUseTuple;

asio::awaitable<void> watch(utils::Context ctx, utils::Logger logger, std::shared_ptr<http::Server> server,
                            std::shared_ptr<asio::signal_set> signals, std::chrono::milliseconds deadline,
                            std::function<void()> onStopped) {
  auto executor = signals->get_executor();
  auto ctxEnded = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  auto registration = ctx.onCancel([executor, ctxEnded] { asio::post(executor, [ctxEnded] { ctxEnded->cancel(); }); });

  auto first = co_await (signals->async_wait(kUseTuple) || ctxEnded->async_wait(kUseTuple));
  registration.reset();
  if (first.index() == 0) logger.warn("shutdown signal received");

  if (auto error = co_await server->shutdown(deadline)) logger.error("server shutdown error", {utils::error(*error)});
  server.reset();
  if (onStopped) onStopped();

  // The subscription stays: further signals are taken and dropped.
  for (;;) {
    auto [code, number] = co_await signals->async_wait(kUseTuple);
    if (code == asio::error::operation_aborted) co_return;
  }
}

}  // namespace

void shutdownOnSignal(asio::io_context& ioc, utils::Context ctx, utils::Logger logger,
                      std::shared_ptr<http::Server> server, std::chrono::milliseconds deadline,
                      std::function<void()> onStopped) {
  auto strand = asio::make_strand(ioc);
  auto signals = std::make_shared<asio::signal_set>(strand, SIGINT, SIGTERM);
  asio::co_spawn(
      strand,
      watch(std::move(ctx), std::move(logger), std::move(server), std::move(signals), deadline, std::move(onStopped)),
      asio::detached);
}

}  // namespace tavrin::agent
