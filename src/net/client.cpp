// The three public faces of outbound HTTP. The exchanges themselves live in api_exchange.cpp and
// target_exchange.cpp; a Reply reads from either through ReplySource.
#include "net/client.hpp"

#include "net/api_exchange.hpp"
#include "net/target_exchange.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

// Calls readSome until it yields the empty string that marks the end. An error drops the parts
// gathered so far and is returned alone.
asio::awaitable<utils::Result<std::string>> ReplySource::joinParts() {
  std::string all;
  for (;;) {
    auto part = co_await readSome();
    if (!part) co_return part.error();
    if (part->empty()) co_return all;
    // Moving the first part in spares a copy when the body comes in one piece.
    if (all.empty())
      all = std::move(part.value());
    else
      all += part.value();
  }
}

Reply::Reply(std::shared_ptr<ReplySource> source) : source_(std::move(source)) {}
// A moved-from Reply holds no source, and the calls below do not check for that: assign to it or
// destroy it, nothing else.
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

int Reply::status() const { return source_->status(); }
const Headers& Reply::headers() const { return source_->headers(); }
asio::awaitable<utils::Result<std::string>> Reply::readSome() { return source_->readSome(); }
asio::awaitable<utils::Result<std::string>> Reply::readAll() { return source_->readAll(); }

TargetClient::TargetClient(Engine& engine, TargetOptions options) : engine_(engine), options_(std::move(options)) {}

asio::awaitable<utils::Result<Reply>> TargetClient::send(Request request, utils::Context ctx) {
  // options_ is not moved from, because the same client may send again.
  return sendToTarget(engine_.targets(), std::move(request), std::move(ctx), options_);
}

// The default finder is made once here, so all sends of this client share it.
ApiClient::ApiClient(Engine& engine, std::shared_ptr<ProxyFinder> proxies)
    : engine_(engine),
      proxies_(proxies ? std::move(proxies)
                       : std::make_shared<ProxyFinder>(ProxySetting{}, ProxyFallback::EnvironmentThenSystem,
                                                       utils::Logger{}, "API server")) {}

asio::awaitable<utils::Result<Reply>> ApiClient::send(Request request, utils::Context ctx,
                                                      std::chrono::milliseconds limit) {
  // Only the limit is set here; the proxy is left empty because it is decided for each hop.
  // Passing proxies_ by value gives the exchange its own share of the finder.
  return sendToApi(engine_.impl(), proxies_, std::move(request), std::move(ctx), ApiPolicy{.limit = limit});
}

}  // namespace tavrin::net
