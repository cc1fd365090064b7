#pragma once
// Waiting for a condition that another thread or process makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace tavrin::testing {

// True once condition() holds, checked every `every`; false when it still fails after limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace tavrin::testing
