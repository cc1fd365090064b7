#pragma once
// Exceptions that end a detached task (out of memory while building a record, a failing log
// writer) are reported as "task error" instead of vanishing with the task.
#include <exception>
#include <string>

#include "relay_models/records.hpp"
#include "utils/logger.hpp"

namespace tavrin::service {

// The exception's text, or "unknown exception" when it carries none.
std::string faultText(std::exception_ptr fault) noexcept;

// The error record of a request task that failed: status 500 and the error text.
relay::APIResponse failedRecord(const std::string& requestID, std::string error);

// The completion of a detached task: the exception that ended it, if any, is logged as
// "task error". It never throws, since it runs on the event loop itself.
struct LogTaskError {
  utils::Logger logger;
  void operator()(std::exception_ptr fault) const noexcept;
};

}  // namespace tavrin::service
