#pragma once
// The desktop program started by a test, with a control socket into its window.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::guitest {

// A shell command's standard output.
std::string run(const std::string& command);

class GuiProcess {
 public:
  // Starts the program (TAVRIN_GUI_BINARY) with these arguments and extra NAME=VALUE settings.
  GuiProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~GuiProcess();

  // One control command and its answer line ("ok ..." or "error ..."); empty when the program
  // went away or did not answer in time.
  std::string command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Evaluates a script in the page; the script's value as text, or nullopt on an error.
  std::optional<std::string> eval(const std::string& script);
  // Evaluates until the script yields "true" or the limit passes.
  bool waitUntil(const std::string& condition, std::chrono::milliseconds limit);

  // Waits for the process to end; its exit status, or nullopt when it did not end in time
  // (or ended by a signal).
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  bool running();
  // The console window's process; 0 while the window is hidden.
  pid_t consolePid();
  pid_t pid() const { return pid_; }
  const std::string& stderrPath() const { return stderrPath_; }
  // What the program wrote to standard error so far (for failure messages).
  std::string stderrText() const;

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  std::string pending_;
  unsigned long lastId_ = 0;
  std::string stderrPath_;
  std::optional<int> status_;
};

// Whether the session has a running instance of the program (its name on the session bus).
bool instanceRuns();
void waitForNoInstance(std::chrono::milliseconds limit);
// Whether the process exists and has not ended.
bool processAlive(pid_t pid);

// The processes started by pid, by those it started, and so on.
std::vector<pid_t> descendantsOf(pid_t pid);
// What each descriptor of the process refers to ("socket:[123]", "pipe:[456]"), by number.
std::map<int, std::string> descriptorsOf(pid_t pid);
// The process's TCP sockets, as its descriptors refer to them ("socket:[123]").
std::set<std::string> tcpSocketsOf(pid_t pid);

// A TCP port on 127.0.0.1 that is free now.
int freeLoopbackPort();
// The status code of GET <path> on 127.0.0.1:port; 0 when nothing answered.
int httpGetStatus(int port, const std::string& path);

}  // namespace tavrin::guitest
