// tavrin-agent-gui-console: the log console window of tavrin-agent-gui, started by it while the
// window is shown. It reads the link that it inherits (see console_link.hpp): every line of the log,
// then each new one, and the tray's requests; it ends when the link closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "console/held_lines.hpp"
#include "link/console_link.hpp"
#include "link/program_end.hpp"
#include "relay_models/json.hpp"
#include "shell/shell.hpp"

namespace tavrin::gui {
extern const shell::FileTree kPageFiles;
}

namespace {

using namespace tavrin;

constexpr const char* kAppName = "Tavrin Local Agent";

// The console's end of the link; writes come from several tasks.
class TrayLink {
 public:
  void send(gui::link::Frame type, std::string_view payload) {
    std::string frame;
    gui::link::appendFrame(frame, type, payload);
    std::lock_guard lock(mutex_);
    (void)gui::link::writeAll(gui::link::kConsoleFd, frame);  // a tray that is gone ends this process anyway
  }

 private:
  std::mutex mutex_;
};

// The "log_line" event's data: a list of lines, the written bytes of each as text. Lines that
// arrive within one frame's time of the first go out as one event, so that a day of lines handed
// over at Show, or a flood of them while shown, costs the page a few events a frame, not one per
// line: each event costs the page far more than a line.
class LineBatch {
 public:
  static constexpr std::chrono::milliseconds kGather{16};

  void add(std::string_view line) {
    if (data_.empty()) due_ = std::chrono::steady_clock::now() + kGather;
    data_.push_back(data_.empty() ? '[' : ',');
    relay::appendJsonString(data_, line);
  }
  bool empty() const { return data_.empty(); }
  // How long the batch may still wait for more lines.
  int waitMs() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  void flushTo(shell::Application& app) {
    if (data_.empty()) return;
    data_.push_back(']');
    app.emit("log_line", data_);
    data_.clear();
  }

 private:
  std::string data_;
  std::chrono::steady_clock::time_point due_;
};

// Whether the link has bytes to read within `timeoutMs`.
bool readable(int timeoutMs) {
  pollfd link{.fd = gui::link::kConsoleFd, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&link, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;  // an error is read as such by recv
}

void handleFrame(shell::Application& app, shell::Window& window, TrayLink& tray, gui::link::Frame type,
                 std::string_view payload) {
  switch (type) {
    case gui::link::Frame::Show:
      window.show();
      window.centre();
      app.emit("window_show_requested", "[null]");
      return;
    case gui::link::Frame::Minimise: window.minimise(); return;
    case gui::link::Frame::Command:
#ifdef TAVRIN_GUI_TEST_HOOKS
      app.runTestCommand(payload, [&tray](const std::string& answer) { tray.send(gui::link::Frame::Answer, answer); });
#endif
      return;
    default: return;
  }
}

// Reads the link until the tray closes it (on purpose, or because it ended), then ends. Lines are
// held for the page until it takes them, then sent to it as events.
void readLink(shell::Application& app, shell::Window& window, TrayLink& tray, gui::HeldLines& held) {
  gui::link::FrameReader reader;
  LineBatch lines;
  static char buffer[1 << 20];
  while (true) {
    if (!lines.empty()) {
      const int waitMs = lines.waitMs();
      if (waitMs == 0 || !readable(waitMs)) {
        lines.flushTo(app);
        continue;
      }
    }
    const ssize_t got = ::recv(gui::link::kConsoleFd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) gui::endProcess(0);
    reader.feed({buffer, static_cast<std::size_t>(got)}, [&](gui::link::Frame type, std::string_view payload) {
      if (type == gui::link::Frame::Line) {
        if (!held.hold(payload)) lines.add(payload);
        return;
      }
      lines.flushTo(app);  // earlier lines keep their place before a Show or a command
      handleFrame(app, window, tray, type, payload);
    });
  }
}

}  // namespace

int main() {
  if (fcntl(gui::link::kConsoleFd, F_GETFD) < 0) {
    std::fputs("tavrin-agent-gui-console is started by tavrin-agent-gui\n", stderr);
    return 2;
  }
  if (const std::optional<std::string> unprepared = shell::prepareWindowProcess()) gui::reportDated(*unprepared);
  // Shared by the tasks that write to the tray. (Its shared_ptr also gives this file the standard
  // library's release code that JavaScriptCore is bound to; see CMakeLists.txt.)
  const auto tray = std::make_shared<TrayLink>();
  // Lives until the process ends: the tasks that use it are never joined.
  auto& app = *new shell::Application(
      {.name = kAppName, .description = "Local agent application", .pageFiles = gui::kPageFiles});
  const shell::EmbeddedFile* logoFile = shell::findFile(gui::kPageFiles, "build/logo.png");
  shell::Window& window = app.createWindow({.title = kAppName,
                                            .startAddress = "/",
                                            .background = {27, 38, 54, 255},
                                            .width = 800,
                                            .height = 600,
                                            .icon = logoFile != nullptr ? std::string(logoFile->content) : ""});

  // The tray process decides what a close does: it hides the window by ending this process, or,
  // with no tray to bring it back, minimises it.
  window.onClosing([tray](shell::ClosingEvent& event) {
    event.cancel();
    tray->send(gui::link::Frame::Closing, {});
  });
  // The page asks for the held lines once, as it starts, and reports itself ready (so that events
  // reach it) once it has them: every event comes after them. "Colour-Codes-Only: 1" tells it that
  // every escape in them is a complete colour code.
  auto& held = *new gui::HeldLines();  // lives until the process ends, as the application does
  app.serve("/held-lines", "application/gzip", [&held] {
    gui::HeldLines::Taken taken = held.take();
    shell::Application::MadeAnswer answer{.body = std::move(taken.compressed), .headers = {}};
    if (taken.colourCodesOnly) answer.headers.emplace_back("Colour-Codes-Only", "1");
    return answer;
  });
  // Once the window has started, so that no line is dropped before it.
  app.onStarted([&app, &window, tray, &held] { readLink(app, window, *tray, held); });

  if (const std::optional<std::string> failure = app.run()) {
    gui::reportDated(*failure);
    gui::endProcess(1);
  }
  gui::endProcess(0);
}
