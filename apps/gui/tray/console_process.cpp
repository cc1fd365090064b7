#include "tray/console_process.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "utils/error_texts.hpp"

extern char** environ;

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

// Starts `program` with `childEnd` as its descriptor kConsoleFd and nothing else of ours.
pid_t spawnConsole(const std::string& program, int childEnd, std::string& error) {
  // dup2 onto kConsoleFd clears close-on-exec there, but only when the two numbers differ.
  int from = childEnd;
  if (from == link::kConsoleFd) from = fcntl(childEnd, F_DUPFD_CLOEXEC, link::kConsoleFd + 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, from, link::kConsoleFd);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (from != childEnd) close(from);
  if (failed != 0) {
    error = "cannot start the console window (" + program + "): " + utils::errorMessage(failed);
    return -1;
  }
  return pid;
}

}  // namespace

std::shared_ptr<ConsoleProcess> ConsoleProcess::start(const std::string& program, LineStore& lines, Events events,
                                                      std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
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
