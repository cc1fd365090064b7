// The curl multi handle on Asio: curl asks for socket events and a timer through its callbacks,
// Asio waits for them, and every curl call runs on the engine's one loop thread. Completions are
// posted to the waiting coroutine, never resumed inside a curl callback.
#include "net/api_failure.hpp"
#include "net/api_proxy.hpp"
#include "net/curl_on_demand.hpp"
#include "net/descriptor_budget.hpp"
#include "net/engine_impl.hpp"
#include "net/target_support.hpp"
#include "platform/descriptors.hpp"

#include <algorithm>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tavrin::net {

namespace asio = boost::asio;

Transfer::~Transfer() {
  if (easy) curl::easyCleanup(easy);
  if (headerList) curl::slistFreeAll(headerList);
}

std::string Transfer::cause() const {
  if (!failure.empty()) return failure;
  if (result == CURLE_OK) return {};
  if (result == CURLE_OPERATION_TIMEDOUT)
    return headDone ? "timeout exceeded while reading body" : "timeout exceeded while awaiting headers";
  if (errorBuffer[0] != '\0') return errorBuffer;
  return curl::easyStrerror(result);
}

Engine::Impl::Impl(asio::any_io_executor ex, Slots& counter)
    : systemRoots(curlSystemRoots()),
      executor(std::move(ex)),
      admission(counter),
      slots(counter.size()),
      timer_(executor),
      idleTimer_(executor) {}

// Made for the first admitted transfer, so that libcurl is loaded only once it is needed.
CURLM* Engine::Impl::multi() {
  if (multi_) return multi_;
  multi_ = curl::multiInit();
  // libcurl 7.88 makes the handle's wake-up socket pair without close-on-exec.
  platform::setCloseOnExecOnAll();
  curl::multiSetopt(multi_, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
  curl::multiSetopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl::multiSetopt(multi_, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
  curl::multiSetopt(multi_, CURLMOPT_TIMERDATA, this);
  // The API client's pool keeps as many connections as exchanges may run at once: with fewer,
  // a burst of result posts closes and reopens most of them. Idle ones are closed after
  // idleLimit (see noteIdle), and the pool never outgrows the descriptors the slots account for.
  curl::multiSetopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(slots));
  return multi_;
}

// curl closes its pooled connections during the cleanup, through our close callback, so the
// watches must outlive it. A transfer may outlive the engine in its reader's hands: its slot
// goes back now, while the counter is still there.
Engine::Impl::~Impl() {
  for (auto& [raw, t] : running_) {
    curl::multiRemoveHandle(multi_, t->easy);
    t->slot.release();
  }
  running_.clear();
  if (pruner_) {
    curl::multiRemoveHandle(multi_, pruner_);
    curl::easyCleanup(pruner_);
  }
  if (multi_) curl::multiCleanup(multi_);
  dropWatches();
  if (resolveOverrides) curl::slistFreeAll(resolveOverrides);
}

void Engine::Impl::start(std::shared_ptr<Transfer> t) {
  asio::dispatch(executor, [this, t = std::move(t)]() mutable {
    if (t->phase != Transfer::Phase::Idle) return;  // aborted before it got here
    if (auto slot = admission.tryAcquire()) return admit(std::move(t), std::move(slot));
    t->phase = Transfer::Phase::Queued;
    t->waitingForSlot.emplace();
    asio::co_spawn(executor, admitOnceFree(std::move(t)), asio::detached);
  });
}

// Waits in the counter's queue beside the target client's exchanges; a follow-up hop of an
// admitted call goes first. The wait ends early when the transfer is aborted.
asio::awaitable<void> Engine::Impl::admitOnceFree(std::shared_ptr<Transfer> t) {
  auto slot = co_await admission.acquire(*t->waitingForSlot, t->priority);
  if (slot && t->phase == Transfer::Phase::Queued) admit(std::move(t), std::move(slot));
}

void Engine::Impl::admit(std::shared_ptr<Transfer> t, Slots::Slot slot) {
  t->slot = std::move(slot);
  if (const std::string& failure = curlLoadFailure(); !failure.empty()) return endUnstarted(*t, failure);
  t->phase = Transfer::Phase::Running;
  if (t->setup) std::exchange(t->setup, {})(*t);
  Transfer& ref = *t;
  running_.emplace(&ref, std::move(t));
  if (CURLMcode rc = curl::multiAddHandle(multi(), ref.easy); rc != CURLM_OK) {
    const auto taken = running_.extract(&ref);  // keeps it alive until its reader is told
    endUnstarted(ref, curl::multiStrerror(rc));
  }
}

void Engine::Impl::endUnstarted(Transfer& t, std::string cause) {
  t.slot.release();
  t.phase = Transfer::Phase::Done;
  t.finished = true;
  t.failure = std::move(cause);
  signal(t);
}

void Engine::Impl::abort(const std::shared_ptr<Transfer>& t, std::string cause) {
  asio::dispatch(executor, [this, weak = std::weak_ptr<Transfer>(t), cause = std::move(cause)]() mutable {
    auto alive = weak.lock();
    if (!alive) return;
    switch (alive->phase) {
      case Transfer::Phase::Queued: alive->waitingForSlot->cancel(); [[fallthrough]];
      case Transfer::Phase::Idle: endUnstarted(*alive, std::move(cause)); break;
      case Transfer::Phase::Running: finish(*alive, CURLE_OK, std::move(cause)); break;
      case Transfer::Phase::Done: break;
    }
  });
}

void Engine::Impl::finish(Transfer& t, CURLcode result, std::string failure) {
  auto it = running_.find(&t);
  if (it == running_.end()) return;
  auto keep = std::move(it->second);
  running_.erase(it);
  if (!t.headDone && result == CURLE_OK && failure.empty()) {
    long code = 0;
    curl::easyGetinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.status = static_cast<int>(code);
    t.headDone = true;
  }
  if (result != CURLE_OK && failure.empty() && t.failure.empty() && t.proxy)
    failure = transferProxyFailure(t.easy, result, *t.proxy);
  if (result != CURLE_OK && failure.empty() && t.failure.empty()) failure = transferFailure(t.easy, result);
  curl::multiRemoveHandle(multi_, t.easy);
  curl::easyCleanup(t.easy);
  t.easy = nullptr;
  t.phase = Transfer::Phase::Done;
  t.finished = true;
  t.result = result;
  if (t.failure.empty()) t.failure = std::move(failure);
  t.slot.release();
  signal(t);
  noteIdle();
}

void Engine::Impl::signal(Transfer& t) {
  if (!t.notify) return;
  auto fn = std::exchange(t.notify, {});
  if (!fn()) t.notify = std::move(fn);
}

asio::awaitable<utils::Result<Head>> Engine::Impl::head(std::shared_ptr<Transfer> t) {
  return waitFor<Head>(std::move(t), [](Transfer& tr) -> std::optional<utils::Result<Head>> {
    if (tr.headDone && !tr.headTaken) {
      tr.headTaken = true;
      return utils::Result<Head>(Head{tr.status, std::move(tr.headers)});
    }
    if (tr.finished) return utils::Result<Head>(utils::Error{tr.cause()});
    return std::nullopt;
  });
}

asio::awaitable<utils::Result<std::string>> Engine::Impl::body(std::shared_ptr<Transfer> t) {
  return waitFor<std::string>(std::move(t), [](Transfer& tr) -> std::optional<utils::Result<std::string>> {
    if (!tr.body.empty()) return utils::Result<std::string>(std::exchange(tr.body, {}));
    if (!tr.finished) return std::nullopt;
    if (auto cause = tr.cause(); !cause.empty()) return utils::Result<std::string>(utils::Error{std::move(cause)});
    return utils::Result<std::string>(std::string{});
  });
}

void Engine::Impl::act(curl_socket_t s, int events) {
  int running = 0;
  curl::multiSocketAction(multi_, s, events, &running);
  drainCompletions();
}

void Engine::Impl::drainCompletions() {
  int left = 0;
  while (CURLMsg* msg = curl::multiInfoRead(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    const CURLcode result = msg->data.result;  // msg dies with the handle's removal
    if (msg->easy_handle == pruner_) {
      curl::multiRemoveHandle(multi_, pruner_);
      curl::easyCleanup(std::exchange(pruner_, nullptr));
      continue;
    }
    Transfer* t = nullptr;
    curl::easyGetinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
    if (t) finish(*t, result, {});
  }
}

int Engine::Impl::onTimer(CURLM*, long ms, void* userp) {
  static_cast<Impl*>(userp)->armTimer(ms);
  return 0;
}

// Only arranges a later call: curl must not be re-entered from its own callback. curl moves its
// timeout many times per transfer, so a timer that would fire too early is kept (curl answers a
// premature call by asking again) and only an earlier deadline re-arms it. This keeps timerfd
// updates off the hot path. (Posting zero timeouts instead of using the timer was measured to
// starve pooled connections: 5 times fewer exchanges per second.)
void Engine::Impl::armTimer(long ms) {
  if (ms < 0) {
    timer_.cancel();
    timerArmed_ = false;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  if (timerArmed_ && timer_.expiry() <= deadline) return;
  timerArmed_ = true;
  timer_.expires_at(deadline);
  timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    timerArmed_ = false;
    act(CURL_SOCKET_TIMEOUT, 0);
  });
}

// curl closes a pooled connection that has aged past CURLOPT_MAXAGE_CONN only when a later
// transfer looks for a connection, so a pool left alone would keep its descriptors for ever.
// Once idleLimit has passed since the last transfer ended, a pruning transfer makes curl look.
// While connections remain (some were busy, or curl skipped the look because one ran within the
// last second) the check comes back after another idleLimit.
void Engine::Impl::noteIdle() {
  lastUse_ = std::chrono::steady_clock::now();
  if (!idleTimerArmed_) checkIdleAt(lastUse_ + idleLimit);
}

void Engine::Impl::checkIdleAt(std::chrono::steady_clock::time_point when) {
  idleTimerArmed_ = true;
  idleTimer_.expires_at(when);
  idleTimer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    idleTimerArmed_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (now < lastUse_ + idleLimit) return checkIdleAt(lastUse_ + idleLimit);
    if (owned_.empty()) return;  // no connection left to close
    prunePool();
    checkIdleAt(now + idleLimit);
  });
}

long Engine::Impl::maxAgeSeconds() const {
  // curl closes a connection idle for more than this many whole seconds.
  return std::max<long>(0, static_cast<long>(idleLimit.count()) - 1);
}

namespace {

curl_socket_t refuseSocket(void*, curlsocktype, curl_sockaddr*) { return CURL_SOCKET_BAD; }

}  // namespace

// The pruning transfer never opens a socket: curl drops aged (and dead) pooled connections while
// it looks up a connection for it, then fails it for want of a socket.
void Engine::Impl::prunePool() {
  if (pruner_) return;
  CURL* e = curl::easyInit();
  curl::easySetopt(e, CURLOPT_URL, "http://127.0.0.1/");
  curl::easySetopt(e, CURLOPT_PROXY, "");
  curl::easySetopt(e, CURLOPT_NOSIGNAL, 1L);
  curl::easySetopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl::easySetopt(e, CURLOPT_MAXAGE_CONN, maxAgeSeconds());
  curl::easySetopt(e, CURLOPT_OPENSOCKETFUNCTION, &refuseSocket);
  if (curl::multiAddHandle(multi_, e) != CURLM_OK) {
    curl::easyCleanup(e);
    return;
  }
  pruner_ = e;
}

Engine::Engine(asio::any_io_executor executor) : Engine(std::move(executor), outboundSlots()) {}
Engine::Engine(asio::any_io_executor executor, std::size_t slots)
    : targets_(std::make_unique<TargetSupport>(executor, slots)),
      impl_(std::make_unique<Impl>(executor, targets_->slots())) {}
Engine::~Engine() = default;
asio::any_io_executor Engine::executor() const { return impl_->executor; }
bool Engine::runsHere() const {
  const auto* loop = impl_->executor.target<asio::io_context::executor_type>();
  return loop && loop->running_in_this_thread();
}
std::size_t Engine::slots() const { return impl_->slots; }

void Engine::setIdleConnectionLimit(std::chrono::seconds limit) {
  impl_->idleLimit = std::max(limit, std::chrono::seconds(1));
}

void Engine::setTrust(std::shared_ptr<const TrustSettings> trust) {
  asio::dispatch(impl_->executor, [this, trust = std::move(trust)] {
    impl_->trust = trust;
    targets_->setTrust(trust);
  });
}

void Engine::setResolveOverrides(const std::vector<std::string>& entries) {
  targets_->setResolveOverrides(entries);
  for (const auto& entry : entries) impl_->resolveOverrides = curl::slistAppend(impl_->resolveOverrides, entry.c_str());
}

}  // namespace tavrin::net
