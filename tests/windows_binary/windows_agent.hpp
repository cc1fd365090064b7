#pragma once
// The Windows program run under wine as a child process of a Linux test, against servers on the
// Linux side (127.0.0.1). Wine starts through cmake/wine-run, whose wineserver and services hold
// none of the test's pipes, and the program runs in the process that ChildProcess started.
//
//   ChildProcess agent = startWindowsAgent({"--port", std::to_string(port)});
//   ASSERT_TRUE(agent.waitForOutput(kReadyLine, kStartLimit));
//   RawResponse health = exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
//   agent.signal(SIGINT);                         // arrives as Ctrl+C
//
//   ListeningAgent agent({"--api-server", api.url()});   // on a port of its own, answering
//   agent.runJob("job-1");
//   EXPECT_EQ(agent.streamEnd("job-1"), "\t...INFO...\trequest stream closed by server, job finished.\t{...}");
//   boost::json::object record = agent.executeGet(url);   // stopped by Ctrl+C when it ends
//
//   WindowsConsole console;                       // the program in a console of its own
//   ChildProcess agent = console.start({"--port", ...});
//   console.pressCtrlC();                         // returns once the event went out
//
//   TrustedUserRoot root(certs.ca.certFile);      // in the wine user's ROOT store until it ends
//
// Paths given to the program are Windows paths: windowsPath("/tmp/x/ca.pem") is "Z:\tmp\x\ca.pem".
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/temp_folder.hpp"

namespace tavrin::testing {

using namespace std::chrono_literals;

inline const std::string kReadyLine =
    "✅ You're all set! Head back to Tavrin Console (https://console.tavrin.example) and start generating or "
    "running your API Tests.";

// Wine's start-up takes about a second, more on a loaded machine.
constexpr auto kStartLimit = 60s;
// What a test waits for once the program runs: a job's lines, its posts.
constexpr auto kWait = 30s;

// The same file as wine's Z: drive shows it.
std::string windowsPath(std::string_view linuxPath);

// The command line that runs the program with these arguments, and the program started with it.
std::vector<std::string> windowsAgentCommand(const std::vector<std::string>& args);
ChildProcess startWindowsAgent(const std::vector<std::string>& args);

// The program with these arguments on a free port, once it answers there; a start that fails
// fails the test. The destructor stops it with Ctrl+C.
class ListeningAgent {
 public:
  explicit ListeningAgent(std::vector<std::string> args);
  ~ListeningAgent();
  ListeningAgent(const ListeningAgent&) = delete;
  ListeningAgent& operator=(const ListeningAgent&) = delete;

  std::uint16_t port() const { return port_; }
  // POST /run/jobID with a token, which the agent answers at once.
  void runJob(std::string_view jobID) const;
  // The record of a direct execution of GET url; empty when the answer holds none.
  boost::json::object executeGet(const std::string& url) const;
  // The line that ends the job's stream, well or not, without its time; empty when none came.
  std::string streamEnd(std::string_view jobID) const;
  bool waitForLine(const std::string& text) const { return process_->waitForOutput(text, kWait); }
  std::string output() const { return process_->stdoutText() + process_->stderrText(); }

 private:
  std::uint16_t port_;
  std::unique_ptr<ChildProcess> process_;
};

// The program started by send_ctrl_c in a console that it shares with it, as a user's console
// holds a program started from it.
class WindowsConsole {
 public:
  WindowsConsole();
  ChildProcess start(const std::vector<std::string>& args) const;
  // Sends Ctrl+C to the console; false when the helper did not take it within the time.
  bool pressCtrlC() const;

 private:
  TempFolder folder_;
};

// A root certificate in the current user's ROOT store of the wine prefix, added with user_root
// (Windows' own certificate functions) and removed when the object ends, so that no other test
// trusts it. Throws std::runtime_error when it cannot be added; a failed removal fails the test.
class TrustedUserRoot {
 public:
  explicit TrustedUserRoot(std::string pemFile);
  ~TrustedUserRoot();
  TrustedUserRoot(const TrustedUserRoot&) = delete;
  TrustedUserRoot& operator=(const TrustedUserRoot&) = delete;

 private:
  std::string pemFile_;
};

// The ready line comes before the server listens: retries while the connection is refused.
RawResponse exchangeOnceListening(std::uint16_t port, const std::string& bytes);

// POST path with the head lines and body to the agent at 127.0.0.1:port.
RawResponse postTo(std::uint16_t port, std::string_view path, std::string_view headLines, std::string_view body = {});

// A record's field, or null when it has none.
inline boost::json::value fieldOf(const boost::json::object& record, std::string_view name) {
  const auto* value = record.if_contains(name);
  return value ? *value : boost::json::value();
}

}  // namespace tavrin::testing
