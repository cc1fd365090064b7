/*
 * Runs the desktop program as a child process and drives it over a socket pair with numbered text
 * commands, one answer line each. The constructor passes the child its end of the pair through the
 * environment and sends its standard error to a temporary file; eval, waitUntil and consolePid all
 * go through command. running() is where the child is reaped and its status kept, and waitExit and
 * the destructor build on it. The free functions look at processes from outside, through /proc,
 * the session bus and loopback connections.
 */
#include "gui_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tavrin::guitest {

GuiProcess::GuiProcess(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const char* binary = std::getenv("TAVRIN_GUI_BINARY");
  if (binary == nullptr) throw std::runtime_error("TAVRIN_GUI_BINARY is not set");
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair failed");
  // Only the other end is meant for the child. If it inherited this one too, it would never see
  // the connection close when the test closes its own.
  fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  control_ = pair[0];

  // mkstemp writes the chosen name over the X's, so this is a writable array and the path is
  // copied only after the call.
  char stderrTemplate[] = "/tmp/tavrin-gui-stderr-XXXXXX";
  const int stderrFd = mkstemp(stderrTemplate);
  stderrPath_ = stderrTemplate;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back("TAVRIN_GUI_TEST_CONTROL_FD=" + std::to_string(pair[1]));
  for (const auto& extra : env) {
    // The name keeps its '=', so that A=1 replaces an inherited A= but leaves AB= alone. Of two
    // extras with the same name, the later one stays.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
    environment.push_back(extra);
  }
  std::vector<char*> envp;
  // These pointers lead into the strings of environment, which must not change or grow from here
  // until the program is started. The same holds for argv and argvStrings.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argvStrings{binary};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argvStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  // The agent's access lines go to standard output; the tests read the log in the window.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns the error number itself, so the message is made from failed and not from
  // errno.
  const int failed = posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copy. With this one closed, recv reports the end of the stream once no
  // process holds the child's end any more.
  close(pair[1]);
  close(stderrFd);
  if (failed != 0) throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(failed));
}

GuiProcess::~GuiProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Waiting reaps the killed child, so it does not stay behind as a zombie.
    waitExit(std::chrono::seconds(10));
  }
  if (control_ >= 0) close(control_);
  unlink(stderrPath_.c_str());
  // The bus drops the ended program's name a moment later; a program started before that would
  // find it still running.
  waitForNoInstance(std::chrono::seconds(10));
}

pid_t GuiProcess::consolePid() {
  const std::string answer = command("console-pid", std::chrono::seconds(10));
  // "ok 4711" gives 4711: the text after the three characters "ok " is the number. An error or a
  // missing answer gives 0.
  return answer.starts_with("ok ") ? std::atoi(answer.c_str() + 3) : 0;
}

std::string GuiProcess::command(const std::string& line, std::chrono::milliseconds limit) {
  // Answers carry the command's number, so a late answer to an earlier command is skipped.
  const std::string id = std::to_string(++lastId_);
  const std::string text = id + " " + line + "\n";
  // MSG_NOSIGNAL turns a write to an ended program into an error instead of a SIGPIPE that would
  // end the test.
  if (::send(control_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // pending_ outlives the call, because one recv may bring half a line or several. Lines already
    // there are used up before the socket is polled again.
    if (const auto end = pending_.find('\n'); end != std::string::npos) {
      std::string answer = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (answer.starts_with(id + " ")) return answer.substr(id.size() + 1);
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd fd{control_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides whether to
    // give up.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::recv(control_, buffer, sizeof buffer, 0);
    if (got <= 0) return {};
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> GuiProcess::eval(const std::string& script) {
  const std::string answer = command("eval " + script);
  // An empty answer, from a timeout or a closed socket, counts as an error here too.
  if (!answer.starts_with("ok ")) return std::nullopt;
  return answer.substr(3);
}

bool GuiProcess::waitUntil(const std::string& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The condition is put inside a call, so it must be an expression, not a statement. Boolean
    // makes a truthy value such as 5 count, and a script error gives nullopt, which differs from
    // "true" and is simply tried again.
    if (eval("String(Boolean(" + condition + "))") == "true") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string GuiProcess::stderrText() const {
  std::ifstream file(stderrPath_);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool GuiProcess::running() {
  // A child can be reaped only once, so after status_ is set waitpid must not be asked about this
  // pid again; the system may have given the number to another process.
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // An end by a signal is kept as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> GuiProcess::waitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status_;
}

bool instanceRuns() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus or a reply within two seconds the answer is no, so waitForNoInstance
  // does not hang on a missing bus.
  if (bus == nullptr) return false;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.tavrin.LocalAgent"), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  // g_variant_get writes a gboolean, which is as wide as an int; a bool would be too small for it.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Returns in the same way whether the name went away or the limit passed, so a caller that must
// know asks instanceRuns afterwards.
void waitForNoInstance(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (instanceRuns() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool processAlive(pid_t pid) {
  // A zombie child of this process still answers kill(0): reap it first when it is ours.
  int status = 0;
  // Reaping takes the exit status away from later waitpid calls for this pid.
  if (waitpid(pid, &status, WNOHANG) == pid) return false;
  if (kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The line reads like "123 (name) S 1 ...". The name may itself hold spaces and parentheses, so
  // the last ')' ends it, and the state letter stands two characters on.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    // A process that ended since the directory was listed leaves no text and is skipped.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{pid};
  // Each process found is searched for its own children in turn: if 10 started 11 and 11 started
  // 12, then 10 gives 11 and 12. The starting pid is not in the result.
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return found;
}

std::map<int, std::string> descriptorsOf(pid_t pid) {
  std::map<int, std::string> found;
  std::error_code failed;
  // The error code form gives an empty map instead of an exception when the process is gone or its
  // descriptors may not be read.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
    std::error_code ignored;
    found[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return found;
}

std::set<std::string> tcpSocketsOf(pid_t pid) {
  // The inode is the tenth column of each socket's line in the kernel's tables.
  std::set<std::string> tcp;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream lines("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream columns(line);
      std::string column;
      // Each read overwrites column, so the empty loop leaves the tenth in it.
      for (int i = 0; i < 10 && columns >> column; ++i) {
      }
      tcp.insert("socket:[" + column + "]");
    }
  }
  std::set<std::string> own;
  // The tables list the sockets of the whole network namespace, so only those that a descriptor of
  // this process refers to are kept.
  for (const auto& [fd, target] : descriptorsOf(pid))
    if (tcp.count(target)) own.insert(target);
  return own;
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, which lets the kernel choose one; getsockname then tells which.
  // After the close another process could take it, so use it soon.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int httpGetStatus(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Limits the wait for an answer to ten seconds; then recv fails and the status stays 0.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[64] = {};
    // "HTTP/1.1 200" is 12 characters, so more than 12 means the whole code has arrived. The
    // buffer's last byte stays zero and ends the text for atoi.
    if (recv(fd, buffer, sizeof buffer - 1, 0) > 12 && std::strncmp(buffer, "HTTP/1.1 ", 9) == 0) {
      status = std::atoi(buffer + 9);
    }
  }
  close(fd);
  return status;
}

std::string run(const std::string& command) {
  std::string out;
  // If the shell cannot be started the result is empty, as for a command that prints nothing; the
  // exit status is not passed on.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

}  // namespace tavrin::guitest
