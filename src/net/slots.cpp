#include "net/slots.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "utils/use_tuple.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

// A waiting acquire sleeps on a timer that never expires; granting or withdrawing cancels it.
struct Slots::Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  bool granted = false;
  bool withdrawn = false;
};

Slots::Slot& Slots::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Slots::Slot::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->giveBack();
}

Slots::Slots(asio::any_io_executor executor, std::size_t limit)
    : executor_(std::move(executor)), limit_(std::max<std::size_t>(1, limit)) {}

Slots::~Slots() {
  for (auto& waiter : waiters_) {
    waiter->withdrawn = true;
    waiter->wake.cancel();
  }
}

Slots::Slot Slots::tryAcquire() {
  if (used_ >= limit_) return Slot{};
  ++used_;
  return Slot(this);
}

asio::awaitable<Slots::Slot> Slots::acquire(utils::Context ctx, bool first) {
  if (ctx.cancelled()) co_return Slot{};
  if (auto slot = tryAcquire()) co_return slot;
  auto waiter = std::make_shared<Waiter>(executor_);
  if (first)
    waiters_.push_front(waiter);
  else
    waiters_.push_back(waiter);
  // The context may end on another thread: the withdrawal runs on this loop.
  auto registration = ctx.onCancel([executor = executor_, weak = std::weak_ptr<Waiter>(waiter)] {
    asio::post(executor, [weak] {
      if (auto alive = weak.lock(); alive && !alive->granted) {
        alive->withdrawn = true;
        alive->wake.cancel();
      }
    });
  });
  co_await waiter->wake.async_wait(utils::kUseTuple);
  registration.reset();
  if (waiter->granted) co_return Slot(this);
  std::erase(waiters_, waiter);
  co_return Slot{};
}

// A freed slot passes straight to the longest waiter, so the count of slots in use stays.
void Slots::giveBack() {
  while (!waiters_.empty()) {
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    if (next->withdrawn) continue;
    next->granted = true;
    next->wake.cancel();
    return;
  }
  --used_;
}

}  // namespace tavrin::net
