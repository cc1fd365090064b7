// The exchange: the first request, the redirects we follow ourselves, and the reply whose body
// arrives in parts (decoded from gzip when we asked for it).
#include "net/client.hpp"

#include "net/api_proxy.hpp"
#include "net/api_transfer.hpp"
#include "net/gunzip.hpp"
#include "net/request_rules.hpp"
#include "net/target_exchange.hpp"
#include "net/target_support.hpp"
#include "net/url_rules.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

struct ExchangeState {
  Engine::Impl* engine = nullptr;
  std::shared_ptr<Transfer> transfer;
  utils::Context::Registration cancelRegistration;
  int status = 0;
  Headers headers;
  std::string method;  // of the first request, for error texts
  std::string url;     // of the final request
  std::unique_ptr<Gunzip> gunzip;
  bool ended = false;

  ExchangeState() = default;
  ExchangeState(const ExchangeState&) = delete;
  ExchangeState& operator=(const ExchangeState&) = delete;
  ~ExchangeState() {
    cancelRegistration.reset();
    if (transfer) engine->abort(transfer, "body closed");
  }

  utils::Error failed(std::string_view cause) const { return utils::Error{exchangeError(method, url, cause)}; }
};

namespace {

using Clock = std::chrono::steady_clock;

// Runs one exchange: each hop is a transfer of its own; redirects are followed here.
asio::awaitable<utils::Result<Reply>> exchange(Engine::Impl& engine, std::shared_ptr<ProxyFinder> proxies,
                                               Request request, utils::Context ctx, ApiPolicy policy) {
  auto state = std::make_shared<ExchangeState>();
  state->engine = &engine;
  state->method = request.method;
  state->url = request.url;

  auto first = firstHop(request);
  if (!first) co_return state->failed(first.error().message);
  Hop hop = std::move(first.value());
  const boost::urls::url firstUrl = hop.url;
  const auto deadline = Clock::now() + policy.limit;

  for (int sent = 0;; ++sent) {
    state->url = std::string(hop.url.buffer());
    if (auto refusal = sendRefusal(hop.url, request); !refusal.empty()) co_return state->failed(refusal);
    if (ctx.cancelled()) co_return state->failed("context canceled");
    std::chrono::milliseconds timeout{0};
    if (policy.limit.count() > 0 && sent > 0) {
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (timeout.count() <= 0) co_return state->failed("timeout exceeded while awaiting headers");
    } else {
      timeout = policy.limit;
    }

    // Each hop decides its proxy again: a redirect may lead to another host. The decision is
    // known at once unless libproxy must be asked (then off this loop, and cached after).
    auto choice = proxies->known(hop.url);
    if (!choice) {
      auto found = co_await proxies->find(hop.url);
      choice = found ? std::move(found.value()) : ProxyChoice{};
    }
    proxies->noteUse(*choice);
    policy.proxy = std::move(*choice);

    auto transfer = makeTransfer(engine, hop, policy, timeout);
    transfer->priority = sent > 0;
    state->transfer = transfer;
    state->cancelRegistration = ctx.onCancel([&engine, weak = std::weak_ptr<Transfer>(transfer)] {
      if (auto alive = weak.lock()) engine.abort(alive, "context canceled");
    });
    engine.start(transfer);
    auto head = co_await engine.head(transfer);
    if (!head) co_return state->failed(head.error().message);
    if (head->status == 407 && !policy.proxy.proxy.empty())
      co_return state->failed(proxyAuthenticationFailure(policy.proxy.proxy, head->headers));

    auto step = followRedirect(hop, firstUrl, head->status, head->headers, sent + 1);
    if (!step.failure.empty()) {
      state->url = step.failedUrl;
      co_return state->failed(step.failure);
    }
    if (!step.next) {
      state->status = head->status;
      state->headers = std::move(head->headers);
      if (hop.askGzip) {
        const std::string* encoding = findHeader(state->headers, "Content-Encoding");
        if (encoding && utils::equalsIgnoreCase(*encoding, "gzip")) {
          state->headers.erase("Content-Encoding");
          state->headers.erase("Content-Length");
          state->gunzip = std::make_unique<Gunzip>();
        }
      }
      co_return Reply(std::move(state));
    }
    engine.abort(transfer, "redirected");
    hop = std::move(*step.next);
  }
}

}  // namespace

Reply::Reply(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}
Reply::Reply(std::shared_ptr<TargetExchange> target) : target_(std::move(target)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;

int Reply::status() const { return target_ ? targetStatus(*target_) : state_->status; }
const Headers& Reply::headers() const { return target_ ? targetHeaders(*target_) : state_->headers; }

asio::awaitable<utils::Result<std::string>> Reply::readSome() {
  if (target_) co_return co_await readSomeOfTarget(*target_);
  auto& s = *state_;
  while (!s.ended) {
    auto part = co_await s.engine->body(s.transfer);
    if (!part) co_return s.failed(part.error().message);
    if (part->empty()) {
      s.ended = true;
      if (s.gunzip) {
        auto tail = s.gunzip->finish();
        if (!tail) co_return s.failed(tail.error().message);
      }
      break;
    }
    if (!s.gunzip) co_return std::move(part.value());
    auto decoded = s.gunzip->feed(part.value());
    if (!decoded) {
      s.ended = true;
      s.engine->abort(s.transfer, decoded.error().message);
      co_return s.failed(decoded.error().message);
    }
    if (!decoded->empty()) co_return std::move(decoded.value());
  }
  co_return std::string{};
}

asio::awaitable<utils::Result<std::string>> Reply::readAll() {
  if (target_) co_return co_await readAllOfTarget(*target_);
  std::string all;
  while (true) {
    auto part = co_await readSome();
    if (!part) co_return part.error();
    if (part->empty()) co_return all;
    if (all.empty())
      all = std::move(part.value());
    else
      all += part.value();
  }
}

TargetClient::TargetClient(Engine& engine, TargetOptions options) : engine_(engine), options_(std::move(options)) {}

asio::awaitable<utils::Result<Reply>> TargetClient::send(Request request, utils::Context ctx) {
  return sendToTarget(engine_.targets(), std::move(request), std::move(ctx), options_);
}

ApiClient::ApiClient(Engine& engine, std::shared_ptr<ProxyFinder> proxies)
    : engine_(engine),
      proxies_(proxies ? std::move(proxies)
                       : std::make_shared<ProxyFinder>(ProxySetting{}, ProxyFallback::EnvironmentThenSystem,
                                                       utils::Logger{}, "API server")) {}

asio::awaitable<utils::Result<Reply>> ApiClient::send(Request request, utils::Context ctx,
                                                    std::chrono::milliseconds limit) {
  ApiPolicy policy;
  policy.limit = limit;
  return exchange(engine_.impl(), proxies_, std::move(request), std::move(ctx), std::move(policy));
}

}  // namespace tavrin::net
