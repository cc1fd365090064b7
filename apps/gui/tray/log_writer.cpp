/*
 * Forwards log writes to a line store held by reference, which must outlive the writer.
 */
#include "tray/log_writer.hpp"

namespace tavrin::gui {

std::optional<std::string> LogWriter::write(std::string_view line) {
  lines_.append(line);
  return std::nullopt;
}

std::shared_ptr<LogWriter> NewLogWriter(LineStore& lines) { return std::make_shared<LogWriter>(lines); }

}  // namespace tavrin::gui
