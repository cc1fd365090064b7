// Children are started with posix_spawn, which on Linux clones without copying the address space
// and runs only the listed file actions before exec. The child's descriptors are set by those
// actions: each given one copied to its number, every lower number not given closed, and all
// above closed by one close_range. So a descriptor that a library made without close-on-exec, or
// that another thread has not yet marked, never reaches a child, and the cost does not grow with
// the descriptor limit (up to a million here) the way a loop of close() calls would.
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait with a deadline looks whether the child has ended.
constexpr useconds_t kWaitStep = 2000;

// The file actions that give the child exactly its descriptors.
class ChildDescriptors {
 public:
  ChildDescriptors() { posix_spawn_file_actions_init(&actions_); }
  ~ChildDescriptors() {
    posix_spawn_file_actions_destroy(&actions_);
    for (int copy : copies_) ::close(copy);
  }
  ChildDescriptors(const ChildDescriptors&) = delete;
  ChildDescriptors& operator=(const ChildDescriptors&) = delete;

  // False, with errno set, when a descriptor cannot be copied or an action not recorded.
  bool give(const std::vector<ChildDescriptor>& given) {
    int highest = -1;
    for (const auto& d : given) highest = std::max(highest, d.as);
    // Each source is first copied above every number the child gets, so that no copy onto a
    // number overwrites another's source. The copies are close-on-exec, so they go at exec.
    for (const auto& d : given) {
      if (d.from == kNullDevice) {
        if (!ok(posix_spawn_file_actions_addopen(&actions_, d.as, "/dev/null", O_RDWR, 0))) return false;
        continue;
      }
      const int copy = ::fcntl(d.from, F_DUPFD_CLOEXEC, highest + 1);
      if (copy < 0) return false;
      copies_.push_back(copy);
      if (!ok(posix_spawn_file_actions_adddup2(&actions_, copy, d.as))) return false;
    }
    for (int number = 0; number < highest; ++number) {
      const bool isGiven = std::any_of(given.begin(), given.end(), [number](const auto& d) { return d.as == number; });
      if (!isGiven && !ok(posix_spawn_file_actions_addclose(&actions_, number))) return false;
    }
    return ok(posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1));
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  static bool ok(int code) {
    if (code != 0) errno = code;
    return code == 0;
  }

  posix_spawn_file_actions_t actions_{};
  std::vector<int> copies_;
};

// A null-terminated array of pointers into the strings, as exec takes them.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (const auto& s : strings) list.push_back(const_cast<char*>(s.c_str()));
  list.push_back(nullptr);
  return list;
}

ProcessEnd endOf(int status) {
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

}  // namespace

ProcessId startProcess(const ProcessStart& start, int& error) {
  ChildDescriptors descriptors;
  if (!descriptors.give(start.descriptors)) {
    error = errno;
    return kNoProcess;
  }
  const auto argv = pointers(start.arguments);
  const auto envp = pointers(start.environment);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, start.program.c_str(), descriptors.actions(), nullptr, argv.data(), envp.data());
  if (failed != 0) {
    error = failed;
    return kNoProcess;
  }
  return pid;
}

std::optional<ProcessEnd> waitForProcess(ProcessId child, Clock::time_point deadline) {
  const auto pid = static_cast<pid_t>(child);
  int status = 0;
  for (;;) {
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) return endOf(status);
    if (waited < 0 && errno != EINTR) return ProcessEnd{};  // not ours, or already waited for
    if (Clock::now() >= deadline) return std::nullopt;
    ::usleep(kWaitStep);
  }
}

ProcessEnd endProcess(ProcessId child, Clock::time_point deadline) {
  const auto pid = static_cast<pid_t>(child);
  ::kill(pid, SIGTERM);
  if (auto ended = waitForProcess(child, deadline)) return *ended;
  ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return waited == pid ? endOf(status) : ProcessEnd{};
}

}  // namespace tavrin::platform
