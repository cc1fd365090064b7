/*
 * Runs child processes with captured output and can use up this process's file descriptors for a
 * test. ChildProcess puts the child's stdout and stderr on pipes, which a reader thread drains
 * into strings under a mutex, waking waiters through a condition variable. The exit status takes a
 * separate path: wait() polls waitpid and stores the result. runCommand and waitUntilListening
 * build on this for short tools and for servers.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrin::testing {

std::size_t openDescriptorCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n > 0 ? n - 1 : 0;  // the iterator's own descriptor
}

// Lowers the soft limit so that few descriptors need taking, then takes the free ones. With 40
// open, a higher limit becomes 104 and about 64 duplicates fill it.
DescriptorsExhausted::DescriptorsExhausted() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) throw std::runtime_error("DescriptorsExhausted: getrlimit failed");
  savedSoftLimit_ = limit.rlim_cur;
  // A little room above the count covers descriptors that other threads open meanwhile.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, openDescriptorCount() + 64);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Each call duplicates descriptor 0, which must be open, to the lowest free number. EMFILE is
  // the expected end.
  for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
  if (errno != EMFILE) {
    // The text is saved first because giveBack() may change errno. The clean-up is explicit since
    // a throwing constructor gets no destructor call.
    const std::string cause = std::strerror(errno);
    giveBack();
    throw std::runtime_error("DescriptorsExhausted: " + cause);
  }
}

DescriptorsExhausted::~DescriptorsExhausted() { giveBack(); }

std::string DescriptorsExhausted::unavailable() {
#ifdef TAVRIN_TEST_UBSAN
  return "UBSan's vptr check needs a free descriptor for its pipe";
#else
  return {};
#endif
}

void DescriptorsExhausted::giveBack() {
  for (int fd : taken_) ::close(fd);
  taken_.clear();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // The limit was read afresh so that the hard limit stays as it is and only the soft one changes.
  limit.rlim_cur = static_cast<rlim_t>(savedSoftLimit_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  // Set once the child has been reaped; after that its pid may belong to another process and must
  // not be signalled. It is not guarded by mu, so wait(), signal() and destruction must not
  // overlap.
  std::optional<ExitStatus> status;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::string out, err;
  bool pipesClosed = false;  // the reader has taken everything and stopped
  std::thread reader;

  int wake[2] = {-1, -1};  // written by the destructor so the reader stops

  // Drains both pipes until the child closes them, or until woken: then it takes what is
  // ready and stops, so that a grandchild holding a pipe open cannot keep it waiting.
  void readPipes(int outFd, int errFd) {
    // poll ignores negative descriptors, so an entry is retired by setting its fd to -1.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int open = 2;
    bool stopping = false;
    char buf[8192];
    while (open > 0) {
      // Blocks in normal running. Once stopping, the timeout is 0, so a result of 0 means nothing
      // is left to take and the loop ends.
      const int ready = ::poll(fds, 3, stopping ? 0 : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (fds[2].revents != 0) {
        stopping = true;
        // The wake byte is not read, so this entry would stay ready and poll would not return 0.
        fds[2].fd = -1;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        // Zero means that no write end is open any more; a read error retires the pipe in the same
        // way.
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        std::lock_guard lock(mu);
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        cv.notify_all();
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0) ::close(fds[i].fd);
    }
    std::lock_guard lock(mu);
    pipesClosed = true;
    cv.notify_all();
  }
};

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env)
    : impl_(std::make_unique<Impl>()) {
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these descriptors out of spawned programs, where a stray write end would hold
  // back the end of file. The dup2 copies at 1 and 2 do not carry the flag.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], impl_->wake[0], impl_->wake[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error("ChildProcess: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  // A given entry replaces the inherited one of the same name (getenv finds the first).
  auto given = [&env](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    // The equals sign is part of the name, so a given HOME= does not remove an inherited HOMEDIR=.
    const std::string_view name = entry.substr(0, equals + 1);
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e)
    if (!given(*e)) envStore.emplace_back(*e);
  for (auto& e : env) envStore.push_back(std::move(e));
  // Pointers are taken only when envStore is complete, since its growth can move the strings.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The first argument must be a path, as posix_spawn does not search PATH. It returns the error
  // number and does not report through errno.
  const int rc = ::posix_spawn(&impl_->pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent's write ends are closed next, because the reader sees the end of file only when no
  // writer is left.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    for (int fd : {outPipe[0], errPipe[0], impl_->wake[0], impl_->wake[1]}) ::close(fd);
    throw std::runtime_error("ChildProcess: cannot start " + argv.at(0) + ": " + std::strerror(rc));
  }
  // The reader now owns both read ends and closes them. The plain pointer stays valid because the
  // destructor joins the thread before impl_ goes.
  impl_->reader = std::thread([impl = impl_.get(), o = outPipe[0], e = errPipe[0]] { impl->readPipes(o, e); });
}

// The order counts: reap the child, wake and join the reader, and only then close the pipe it
// polls.
ChildProcess::~ChildProcess() {
  if (!impl_->status) {
    ::kill(impl_->pid, SIGKILL);
    int st = 0;
    ::waitpid(impl_->pid, &st, 0);
  }
  [[maybe_unused]] const ssize_t woke = ::write(impl_->wake[1], "x", 1);
  impl_->reader.join();
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
}

int ChildProcess::pid() const { return impl_->pid; }

void ChildProcess::signal(int signo) {
  if (!impl_->status) ::kill(impl_->pid, signo);
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!impl_->status) {
    int st = 0;
    // Checked before the deadline, so a timeout of 0 still makes one attempt.
    const pid_t r = ::waitpid(impl_->pid, &st, WNOHANG);
    if (r == impl_->pid) {
      ExitStatus s;
      s.exited = WIFEXITED(st);
      // A normal exit with code 3 gives code 3 and signal 0; death by SIGKILL gives code -1 and
      // signal 9.
      s.code = s.exited ? WEXITSTATUS(st) : -1;
      s.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
      impl_->status = s;
      break;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return impl_->status;
}

std::string ChildProcess::stdoutText() const {
  std::lock_guard lock(impl_->mu);
  return impl_->out;
}

std::string ChildProcess::stderrText() const {
  std::lock_guard lock(impl_->mu);
  return impl_->err;
}

bool ChildProcess::waitForOutputEnd(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->pipesClosed; });
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // The whole text is searched at each wake-up, so a match split over two reads is found, but not
  // one split between stdout and stderr.
  return impl_->cv.wait_for(lock, timeout, [&] {
    return impl_->out.find(text) != std::string::npos || impl_->err.find(text) != std::string::npos;
  });
}

std::string runCommand(std::vector<std::string> argv, std::vector<std::string> env, std::chrono::milliseconds timeout) {
  const std::string program = argv.at(0);
  ChildProcess child(std::move(argv), std::move(env));
  const std::optional<ExitStatus> status = child.wait(timeout);
  if (!status || !status->exited || status->code != 0) {
    const std::string how = !status           ? "did not finish in time"
                            : !status->exited ? "was killed by signal " + std::to_string(status->signal)
                                              : "exited with " + std::to_string(status->code);
    throw std::runtime_error(program + " " + how + ": " + child.stderrText() + child.stdoutText());
  }
  // The child has exited, but the reader may still be taking its last output. The limit covers a
  // grandchild that keeps a pipe open.
  child.waitForOutputEnd(std::chrono::seconds(5));
  return child.stdoutText();
}

bool waitUntilListening(ChildProcess& process, std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!acceptsConnections(port)) {
    // A zero wait notices a process that has already ended, so a failed start is reported without
    // using up the timeout.
    if (process.wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tavrin::testing
