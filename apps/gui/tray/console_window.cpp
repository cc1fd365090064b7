#include "tray/console_window.hpp"

#include <unistd.h>

#include <filesystem>

#include "shell/tasks.hpp"

namespace tavrin::gui {

void ConsoleWindow::show() {
  app_.post([this] {
    if (const std::optional<std::string> error = openNow()) {
      app_.fail(*error);
    } else {
      current_->send(link::Frame::Show, {});
    }
  });
}

std::optional<std::string> ConsoleWindow::openNow() {
  if (current_) return std::nullopt;
  std::string error;
  ConsoleProcess::Events events{
      .closing = [this](ConsoleProcess& console) { onClosing(console); },
      .ended = [this](const std::string& how) { app_.fail(how); },
      .answer =
          [this](std::string line) {
            if (answer_) answer_(std::move(line));
          },
  };
  current_ = ConsoleProcess::start(program_, lines_, std::move(events), error);
  if (!current_) return error;
  return std::nullopt;
}

// Closing hides the window: the console process ends, and the next Show starts a fresh one.
// Without a tray host nothing could bring it back, so there it is minimised instead.
void ConsoleWindow::onClosing(ConsoleProcess& console) {
  shell::runTask([this, console = console.shared_from_this()] {
    const bool hostAvailable = app_.trayHostAvailable();
    app_.post([this, console, hostAvailable] {
      if (console != current_) return;  // already ended, or another one opened since
      if (hostAvailable) {
        current_->end();
        current_.reset();
      } else {
        current_->send(link::Frame::Minimise, {});
      }
    });
  });
}

std::string consoleProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = self.parent_path();
  if (const auto beside = folder / TAVRIN_CONSOLE_PROGRAM; std::filesystem::exists(beside, error)) return beside;
  return (folder / TAVRIN_CONSOLE_INSTALL_DIR / TAVRIN_CONSOLE_PROGRAM).lexically_normal();
}

}  // namespace tavrin::gui
