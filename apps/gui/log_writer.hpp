#pragma once
// The log bridge: every write becomes one "log_line" event for the log console page.
#include "shell/shell.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {

class LogWriter final : public utils::Writer {
 public:
  explicit LogWriter(shell::Application& app) : app_(app) {}

  // Emits the line as the one element of the event's data list; never fails, never waits.
  std::optional<std::string> write(std::string_view line) override;

 private:
  shell::Application& app_;
};

std::shared_ptr<LogWriter> NewLogWriter(shell::Application& app);

}  // namespace tavrin::gui
