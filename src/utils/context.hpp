#pragma once
// A cancellable context shared by tasks: the agent's context, an inbound request's context,
// and the contexts that outbound exchanges run under. Copies share one state.
#include <cstdint>
#include <functional>
#include <memory>

namespace tavrin::utils {

class Context {
 public:
  class Registration;

  // A new root context, cancelled only through cancel().
  Context();

  // Ends the context and runs its callbacks once, on the calling thread. Idempotent.
  void cancel() const;
  bool cancelled() const;

  // Runs fn once when the context ends (at once, on this thread, if it already has).
  // Dropping the registration withdraws fn. fn must be cheap and thread-safe: it runs
  // on whichever thread cancels, typically to post work to an executor.
  [[nodiscard]] Registration onCancel(std::function<void()> fn) const;

  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept;
    Registration& operator=(Registration&&) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    // Withdraws fn if it has not been taken yet, so that no later cancel() runs it. It does not
    // wait for, or stop, a call already under way: cancel() on another thread takes all the
    // callbacks out under the lock and then runs them without it, so fn may still be running,
    // or be about to start, when reset() returns. Whatever fn touches must therefore outlive the
    // Context's callbacks or be reached through a weak pointer (the usual pattern: fn posts to
    // an executor and holds only weak references). Called from within fn, it is harmless.
    // The destructor calls it.
    void reset();

   private:
    friend class Context;
    Registration(std::weak_ptr<void> state, std::uint64_t id);
    std::weak_ptr<void> state_;
    std::uint64_t id_ = 0;
  };

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin::utils
