#pragma once
// Internal: a thread-safe list of recorded requests that tests can wait on.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/http_message.hpp"

namespace tavrin::testing::detail {

class RequestLog {
 public:
  explicit RequestLog(bool keep = true) : keep_(keep) {}

  // Numbers the request (RecordedRequest::sequence, unless numbered already) and keeps it
  // unless only counting.
  void add(RecordedRequest&& r) {
    std::lock_guard lock(mu_);
    ++count_;
    if (r.sequence == 0) r.sequence = count_;
    if (keep_) list_.push_back(std::move(r));
    cv_.notify_all();
  }

  std::vector<RecordedRequest> all() const {
    std::lock_guard lock(mu_);
    return list_;
  }

  std::size_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

  bool waitFor(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> list_;
  std::size_t count_ = 0;
  bool keep_;
};

}  // namespace tavrin::testing::detail
