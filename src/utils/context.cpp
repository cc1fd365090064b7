#include "utils/context.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace tavrin::utils {

struct Context::State {
  std::mutex mutex;
  bool cancelled = false;
  std::uint64_t nextId = 1;
  // Keyed by id: tasks register and withdraw in any order, thousands at a time.
  std::unordered_map<std::uint64_t, std::function<void()>> callbacks;

  std::uint64_t add(std::function<void()>& fn) {
    std::unique_lock lock(mutex);
    if (cancelled) return 0;
    auto id = nextId++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex);
    callbacks.erase(id);
  }

  void cancel() {
    decltype(callbacks) pending;
    {
      std::lock_guard lock(mutex);
      if (cancelled) return;
      cancelled = true;
      pending.swap(callbacks);
    }
    for (auto& [id, fn] : pending) fn();
  }
};

Context::Context() : state_(std::make_shared<State>()) {}

void Context::cancel() const { state_->cancel(); }

bool Context::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

Context::Registration Context::onCancel(std::function<void()> fn) const {
  auto id = state_->add(fn);
  if (id == 0) {
    fn();
    return {};
  }
  return Registration(std::weak_ptr<void>(state_), id);
}

Context::Registration::Registration(std::weak_ptr<void> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

Context::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() { reset(); }

void Context::Registration::reset() {
  if (id_ == 0) return;
  if (auto alive = state_.lock()) static_cast<Context::State*>(alive.get())->remove(id_);
  id_ = 0;
  state_.reset();
}

}  // namespace tavrin::utils
