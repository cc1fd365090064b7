#pragma once
// The log bridge: every write is kept in the line store, which hands it to the console window.
#include "tray/line_store.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {

class LogWriter final : public utils::Writer {
 public:
  explicit LogWriter(LineStore& lines) : lines_(lines) {}

  // Stores the write as one line; never fails, never waits for the window.
  std::optional<std::string> write(std::string_view line) override;

 private:
  LineStore& lines_;
};

std::shared_ptr<LogWriter> NewLogWriter(LineStore& lines);

}  // namespace tavrin::gui
