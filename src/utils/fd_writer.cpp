#include <cerrno>
#include <mutex>

#include "platform/descriptors.hpp"
#include "platform/stop_signals.hpp"
#include "utils/error_texts.hpp"
#include "utils/logger.hpp"

namespace tavrin::utils {
// A process that writes its log to a pipe must not die when the reader goes away: writing to a
// closed pipe then fails with EPIPE and the logger reports it. A handler the program installed
// itself is left alone.
FdWriter::FdWriter(int fd) : fd_(fd) { platform::ignoreBrokenPipesUnlessHandled(); }

std::optional<std::string> FdWriter::write(std::string_view line) {
  while (!line.empty()) {
    const long written = platform::writeDescriptor(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errorMessage(errno);
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace tavrin::utils
