#include "net/api_exchange.hpp"

#include "net/api_proxy.hpp"
#include "net/redirect_chain.hpp"
#include "net/request_rules.hpp"
#include "net/url_rules.hpp"

namespace tavrin::net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

ApiExchange::ApiExchange(Engine::Impl& engine, std::string method) : engine_(engine), method_(std::move(method)) {}

ApiExchange::~ApiExchange() {
  cancelRegistration_.reset();
  if (transfer_) engine_.abort(transfer_, "body closed");
}

utils::Error ApiExchange::failed(std::string_view cause) const {
  return utils::Error{exchangeError(method_, url_, cause)};
}

asio::awaitable<utils::Result<Reply>> ApiExchange::send(ProxyFinder& proxies, Request request, utils::Context ctx,
                                                        ApiPolicy policy) {
  auto self = shared_from_this();
  url_ = request.url;
  auto chain = RedirectChain::start(request);
  if (!chain) co_return failed(chain.error().message);
  const auto deadline = Clock::now() + policy.limit;

  for (;;) {
    const Hop& hop = chain->hop();
    url_ = std::string(hop.url.buffer());
    if (auto refusal = sendRefusal(hop.url, request); !refusal.empty()) co_return failed(refusal);
    if (ctx.cancelled()) co_return failed("context canceled");
    std::chrono::milliseconds timeout = policy.limit;
    if (policy.limit.count() > 0 && chain->redirected()) {
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (timeout.count() <= 0) co_return failed("timeout exceeded while awaiting headers");
    }

    // Each hop decides its proxy again: a redirect may lead to another host. The decision is
    // known at once unless libproxy must be asked (then off this loop, and cached after).
    auto choice = proxies.known(hop.url);
    if (!choice) {
      auto found = co_await proxies.find(hop.url);
      choice = found ? std::move(found.value()) : ProxyChoice{};
    }
    proxies.noteUse(*choice);
    policy.proxy = std::move(*choice);

    transfer_ = makeTransfer(engine_, hop, policy, timeout);
    transfer_->priority = chain->redirected();
    cancelRegistration_ = ctx.onCancel([&engine = engine_, weak = std::weak_ptr<Transfer>(transfer_)] {
      if (auto alive = weak.lock()) engine.abort(alive, "context canceled");
    });
    engine_.start(transfer_);
    auto head = co_await engine_.head(transfer_);
    if (!head) co_return failed(head.error().message);
    if (head->status == 407 && policy.proxy.proxy)
      co_return failed(proxyAuthenticationFailure(*policy.proxy.proxy, head->headers));

    auto next = chain->follow(head->status, head->headers);
    if (auto* failure = std::get_if<RedirectChain::Failure>(&next)) {
      url_ = std::move(failure->url);
      co_return failed(failure->cause);
    }
    if (std::holds_alternative<RedirectChain::Final>(next)) {
      status_ = head->status;
      headers_ = std::move(head->headers);
      if (hop.askGzip) gunzip_ = takeGzipEncoding(headers_);
      co_return Reply(std::move(self));
    }
    engine_.abort(transfer_, "redirected");
  }
}

asio::awaitable<utils::Result<std::string>> ApiExchange::readRawPart() {
  if (ended_) co_return std::string{};
  auto part = co_await engine_.body(transfer_);
  if (part && part->empty()) ended_ = true;
  co_return part;
}

asio::awaitable<utils::Result<std::string>> ApiExchange::readSome() {
  auto self = shared_from_this();
  auto part = co_await readDecoded(gunzip_.get(), [this] { return readRawPart(); });
  if (!part) {
    engine_.abort(transfer_, part.error().message);
    co_return failed(part.error().message);
  }
  co_return part;
}

asio::awaitable<utils::Result<std::string>> ApiExchange::readAll() {
  auto self = shared_from_this();
  co_return co_await joinParts();
}

asio::awaitable<utils::Result<Reply>> sendToApi(Engine::Impl& engine, std::shared_ptr<ProxyFinder> proxies,
                                                Request request, utils::Context ctx, ApiPolicy policy) {
  auto exchange = std::make_shared<ApiExchange>(engine, request.method);
  co_return co_await exchange->send(*proxies, std::move(request), std::move(ctx), std::move(policy));
}

}  // namespace tavrin::net
