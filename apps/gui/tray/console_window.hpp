#pragma once
// The log console window as the tray process keeps it: a console process while the window is
// shown, none while it is hidden. Every line since start lives in the line store, so a new console
// process shows the same log as the one before it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/tray.hpp"
#include "tray/console_process.hpp"
#include "tray/line_store.hpp"

namespace tavrin::gui {

class ConsoleWindow {
 public:
  ConsoleWindow(shell::TrayApplication& app, LineStore& lines, std::string program)
      : app_(app), lines_(lines), program_(std::move(program)) {}

  // UI thread: starts a console process when none runs; its window shows once its page has loaded.
  // The error when it cannot be started.
  std::optional<std::string> openNow();
  // Show: opens the window when it is not, then shows it, centres it and tells the page. Any thread.
  void show();

#ifdef TAVRIN_GUI_TEST_HOOKS
  // UI thread: a test command for the window, answered through `answer` ("<id> <answer>").
  void testCommand(const std::string& line, std::function<void(std::string)> answer);
#endif

 private:
  void onClosing(ConsoleProcess& console);

  shell::TrayApplication& app_;
  LineStore& lines_;
  std::string program_;
  std::shared_ptr<ConsoleProcess> current_;  // UI thread
  std::function<void(std::string)> answer_;  // UI thread: where test answers go
};

// The console program: beside this program's file (a build tree), else in its install folder.
std::string consoleProgramPath();

}  // namespace tavrin::gui
