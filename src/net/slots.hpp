#pragma once
// Admission of outbound exchanges on one event loop: at most `limit` hold a slot at once, and
// the others wait in arrival order. One counter per loop serves both clients (the target
// client's exchanges and curl's transfers), so that together they stay within the descriptor
// budget. Single-threaded: use it only from its loop.
#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "utils/context.hpp"

namespace tavrin::net {

class Slots {
 public:
  // A held slot; given back when it is dropped.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }
    void release();

   private:
    friend class Slots;
    explicit Slot(Slots* owner) : owner_(owner) {}
    Slots* owner_ = nullptr;
  };

  Slots(boost::asio::any_io_executor executor, std::size_t limit);
  ~Slots();
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // A slot, at once when one is free, otherwise once one is given back: in arrival order, or
  // before every other waiter when `first`. An empty Slot when ctx ended first.
  boost::asio::awaitable<Slot> acquire(utils::Context ctx, bool first = false);
  // A slot if one is free and nobody waits; otherwise an empty one.
  Slot tryAcquire();
  std::size_t size() const { return limit_; }

 private:
  struct Waiter;
  void giveBack();

  boost::asio::any_io_executor executor_;
  std::size_t limit_;
  std::size_t used_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tavrin::net
