#pragma once
// A windowed program's standard output and error: they exist only when its caller redirected
// them, so everything written to them goes through here.
#include <memory>
#include <string_view>

#include "log_lines.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {

enum class Stream { Output, Error };

// Writes `text` to the stream when there is one; nothing otherwise.
void writeTo(Stream stream, std::string_view text);

// "2025/03/07 14:05:09 <text>" on standard error, as the Linux program reports.
void reportDated(std::string_view text);

// Ends the process at once with `status`: the agent's threads may still run, so nothing is torn
// down under them.
[[noreturn]] void endProcess(int status);

// The log: every line kept in `lines` for the window and, when the caller redirected standard
// output, written there too. Never fails, never waits for the window.
std::shared_ptr<utils::Writer> newLogLinesWriter(LogLines& lines);
// A writer to standard error.
std::shared_ptr<utils::Writer> newStandardErrorWriter();

}  // namespace tavrin::gui
