#include "service/task_fault.hpp"

#include "utils/error_texts.hpp"

namespace tavrin::service {

relay::APIResponse failedRecord(const std::string& requestID, std::string error) {
  relay::APIResponse record;
  record.ReqID = requestID;
  record.Status = 500;
  record.Error = std::move(error);
  return record;
}

std::string faultText(std::exception_ptr fault) noexcept {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    try {
      return utils::faultText(e);
    } catch (...) {
    }
  } catch (...) {
  }
  return "unknown exception";
}

void LogTaskError::operator()(std::exception_ptr fault) const noexcept {
  if (!fault) return;
  try {
    logger.error("task error", {utils::error(faultText(fault))});
  } catch (...) {
    // The logger itself failed: nothing is left to report through.
  }
}

}  // namespace tavrin::service
