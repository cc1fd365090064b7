#include "tray/console_process.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/descriptors.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::gui {
namespace {

// The feed sends at most this much of the store at a time.
constexpr std::size_t kFeedChunk = std::size_t{1} << 20;

using Keep = std::shared_ptr<ConsoleProcess>;

void dropKeep(gpointer data) { delete static_cast<Keep*>(data); }

std::string describeExit(int status) {
  if (WIFEXITED(status)) return "the console window's process ended with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "the console window's process was ended by signal " + std::to_string(WTERMSIG(status));
  return "the console window's process ended";
}

// Starts `program` with `childEnd` as its descriptor kConsoleFd, the standard streams, and
// nothing else of ours: a socket of the agent held by the console (or by WebKit's processes under
// it) would keep a closed connection open for its peer, and the port bound after the agent ended.
pid_t spawnConsole(const std::string& program, int childEnd, std::string& error) {
  const platform::ProcessStart start{program,
                                     {program},
                                     platform::environmentEntries(),
                                     {{STDIN_FILENO, STDIN_FILENO},
                                      {STDOUT_FILENO, STDOUT_FILENO},
                                      {STDERR_FILENO, STDERR_FILENO},
                                      {childEnd, link::kConsoleFd}}};
  int failure = 0;
  const platform::ProcessId pid = platform::startProcess(start, failure);
  if (pid == platform::kNoProcess) {
    error = "cannot start the console window (" + program + "): " + utils::errorMessage(failure);
    return -1;
  }
  return static_cast<pid_t>(pid);
}

}  // namespace

std::shared_ptr<ConsoleProcess> ConsoleProcess::start(const std::string& program, LineStore& lines, Events events,
                                                      std::string& error) {
  int pair[2];
  if (!platform::makeSocketPair(pair)) {
    error = "cannot make the console window's link: " + utils::errorMessage(errno);
    return nullptr;
  }
  std::shared_ptr<ConsoleProcess> console(new ConsoleProcess(lines, std::move(events)));
  console->pid_ = spawnConsole(program, pair[1], error);
  close(pair[1]);
  if (console->pid_ < 0) {
    close(pair[0]);
    return nullptr;
  }
  console->fd_ = pair[0];
  console->readWatch_ = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, console->fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer data) -> gboolean {
        ConsoleProcess& self = **static_cast<Keep*>(data);
        if (self.onReadable()) return G_SOURCE_CONTINUE;
        self.readWatch_ = 0;
        return G_SOURCE_REMOVE;
      },
      new Keep(console), dropKeep);
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, console->pid_,
      [](GPid, int status, gpointer data) { (*static_cast<Keep*>(data))->onExit(status); }, new Keep(console),
      dropKeep);
  std::thread([console] { console->feed(); }).detach();
  return console;
}

void ConsoleProcess::send(link::Frame type, std::string_view payload) {
  {
    std::lock_guard lock(outMutex_);
    link::appendFrame(out_, type, payload);
    outPending_ = true;
  }
  lines_.wakeReaders();
}

// The feed: every stored line from the first, then the other frames once the lines stored before
// them have gone; blocking writes, on a thread of its own, so that no logger waits for a window.
void ConsoleProcess::feed() {
  LineStore::Cursor sent;
  bool linked = true;
  while (!stopping_) {
    std::string bytes = lines_.read(sent, kFeedChunk, [this] { return outPending_ || stopping_; });
    if (bytes.empty() && outPending_) {
      std::lock_guard lock(outMutex_);
      bytes.swap(out_);
      outPending_ = false;
    }
    // A console that is gone reads nothing more; the feed waits for its end to be seen.
    if (linked && !bytes.empty()) linked = link::writeAll(fd_, bytes);
  }
  close(fd_);
}

bool ConsoleProcess::onReadable() {
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  // At the end of the stream the console is ending; its exit is seen by the child watch.
  if (got <= 0) return got < 0 && (errno == EAGAIN || errno == EINTR);
  reader_.feed({buffer, static_cast<std::size_t>(got)}, [this](link::Frame type, std::string_view payload) {
    if (type == link::Frame::Closing && events_.closing) events_.closing(*this);
    if (type == link::Frame::Answer && events_.answer) events_.answer(std::string(payload));
  });
  return true;
}

void ConsoleProcess::end() {
  if (endedOnPurpose_) return;
  endedOnPurpose_ = true;
  shutdown(fd_, SHUT_RDWR);
}

void ConsoleProcess::onExit(int status) {
  g_spawn_close_pid(pid_);
  if (readWatch_ != 0) g_source_remove(readWatch_);
  readWatch_ = 0;
  stopping_ = true;
  lines_.wakeReaders();
  if (!endedOnPurpose_ && events_.ended) events_.ended(describeExit(status));
}

}  // namespace tavrin::gui
