#pragma once
// Process helpers for the tests, on Linux (fork, /proc); freePort is in ports.hpp.
//
//   std::size_t before = openDescriptorCount();          // entries in /proc/self/fd
//   { DescriptorsExhausted none; ... }                     // socket(), accept() fail with EMFILE
//
//   ChildProcess agent({"/path/to/tavrin-agent", "--port", std::to_string(port)});
//   ASSERT_TRUE(agent.waitForOutput("agent started", 10s));   // stdout and stderr captured
//   agent.signal(SIGTERM);
//   std::optional<ExitStatus> status = agent.wait(10s);     // nullopt: still running
//   EXPECT_EQ(status->code, 0);
//
// The destructor kills a child that is still running (SIGKILL) and reaps it.
//
//   std::string out = runCommand({"/usr/sbin/kdb5_util", "create", ...}, env);  // throws on failure
//   ChildProcess kdc({"/usr/sbin/krb5kdc", "-n"}, env);
//   if (!waitUntilListening(kdc, port, 10s)) ...          // false: it exited or never listened
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ports.hpp"

namespace tavrin::testing {

std::size_t openDescriptorCount();
// While it lives, this process can open no descriptor (EMFILE): the soft RLIMIT_NOFILE is
// lowered to just above the descriptors in use and the free numbers below it are taken. Other
// threads are affected too. The destructor closes what it took and restores the limit.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted();
  ~DescriptorsExhausted();
  // Why this build cannot run out of descriptors safely, or empty when it can. UBSan's vptr
  // check reads memory through a pipe it opens each time: with no descriptor left it takes sound
  // objects for corrupt ones and ends the process.
  static std::string unavailable();
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

 private:
  void giveBack();
  std::uint64_t savedSoftLimit_;
  std::vector<int> taken_;
};

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // exit code when exited
  int signal = 0;       // the signal otherwise
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments; `env` entries ("NAME=value") are added to the
  // environment, replacing inherited ones of the same name. Throws std::runtime_error when it cannot start.
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  void signal(int signo);
  // Waits for the exit; nullopt when the child is still running after the timeout.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // What the child wrote so far.
  std::string stdoutText() const;
  std::string stderrText() const;
  // True once `text` has appeared on stdout or stderr.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const;
  // True once stdout and stderr have both been closed (by the child and anything it started)
  // and everything written to them has been read.
  bool waitForOutputEnd(std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs a program to its end and returns what it wrote on stdout. Throws std::runtime_error,
// naming the program and quoting its stderr, when it fails, is killed or outlasts the timeout.
std::string runCommand(std::vector<std::string> argv, std::vector<std::string> env = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until `process` accepts connections on the port, checking every 5 ms; false when it exits
// first or the timeout passes.
bool waitUntilListening(ChildProcess& process, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace tavrin::testing
