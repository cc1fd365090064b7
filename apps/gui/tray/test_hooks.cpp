// The test hooks of the tray process. The control channel takes one command per line,
// "<id> <command>", and answers each with one line "<id> <answer>". The tray answers
//   console-pid    -> "ok <the console process's id, 0 when there is none>"
//   show           -> the tray's Show; "ok"
// and, while no console process runs, "state" ("ok visible=0 above=0") and the rest ("error no
// window"); every other command goes to the console process (see the shell's test commands).
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tray/test_hooks.hpp"

namespace tavrin::gui {
namespace {

void writeTestLines(utils::Writer& bridge) {
  const char* path = std::getenv("TAVRIN_GUI_TEST_LINES");
  if (path == nullptr) return;
  std::ifstream file(path, std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string_view rest = lines;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    (void)bridge.write(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

struct Control {
  ConsoleWindow& window;
  GIOChannel* channel;
  void answer(const std::string& line) const {
    const std::string text = line + "\n";
    g_io_channel_write_chars(channel, text.data(), static_cast<gssize>(text.size()), nullptr, nullptr);
    g_io_channel_flush(channel, nullptr);
  }
};

gboolean onReadable(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) return G_SOURCE_REMOVE;
  if (line != nullptr) {
    std::string command(line, length);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    control->window.testCommand(command, [control](const std::string& answer) { control->answer(answer); });
    g_free(line);
  }
  return G_SOURCE_CONTINUE;
}

void startControl(ConsoleWindow& window) {
  const char* fdText = std::getenv("TAVRIN_GUI_TEST_CONTROL_FD");
  if (fdText == nullptr) return;
  const int fd = std::atoi(fdText);
  if (fd <= 2) return;
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // the tray's alone: not handed to the console processes
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  auto* control = new Control{window, channel};  // lives as long as the process
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, control);
}

}  // namespace

void startTestHooks(ConsoleWindow& window, utils::Writer& bridge) {
  startControl(window);
  writeTestLines(bridge);
}

void ConsoleWindow::testCommand(const std::string& line, std::function<void(std::string)> answer) {
  const auto space = line.find(' ');
  const std::string id = line.substr(0, space);
  const std::string command = space == std::string::npos ? std::string() : line.substr(space + 1);
  if (command == "console-pid") {
    answer(id + " ok " + std::to_string(current_ ? current_->pid() : 0));
  } else if (command == "show") {
    show();
    answer(id + " ok");
  } else if (current_) {
    answer_ = std::move(answer);
    current_->send(link::Frame::Command, line);
  } else {
    answer(id + (command == "state" ? " ok visible=0 above=0" : " error no window"));
  }
}

}  // namespace tavrin::gui
