/*
 * Drives the Windows agent from Linux tests by building wine command lines and talking to the
 * agent over loopback HTTP. A listening agent is started on a free port and counts as up once its
 * ready line is printed and a health request is answered; jobs are then posted to it and their
 * outcome is read back from its standard output. The console variant goes through a helper program
 * instead, and a file in a shared folder carries each key press to it. Start-up problems and
 * malformed answers are recorded as test failures.
 */
#include "windows_agent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/json/parse.hpp>

#include "support/eventually.hpp"

namespace tavrin::testing {

// Expects an absolute path: "a/b" would become "Z:a\b", which Windows resolves against the current
// directory of that drive.
std::string windowsPath(std::string_view linuxPath) {
  std::string path = "Z:" + std::string(linuxPath);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::vector<std::string> windowsAgentCommand(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TAVRIN_WINE_RUN, TAVRIN_WINDOWS_AGENT};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ChildProcess startWindowsAgent(const std::vector<std::string>& args) { return ChildProcess(windowsAgentCommand(args)); }

ListeningAgent::ListeningAgent(std::vector<std::string> args) : port_(freePort()) {
  args.insert(args.begin(), {"--port", std::to_string(port_)});
  process_ = std::make_unique<ChildProcess>(windowsAgentCommand(args));
  // The ready line is awaited first, and the health request is skipped if it never comes. A
  // failure here is recorded without throwing, so the object still exists and its destructor still
  // runs.
  if (!process_->waitForOutput(kReadyLine, kStartLimit) ||
      exchangeOnceListening(port_, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").status != 200)
    ADD_FAILURE() << "the agent did not start: " << output();
}

ListeningAgent::~ListeningAgent() {
  process_->signal(SIGINT);
  process_->wait(10s);
}

void ListeningAgent::runJob(std::string_view jobID) const {
  EXPECT_EQ(postTo(port_, "/run/" + std::string(jobID), "Authorization: Bearer tok-w\r\n").status, 200);
}

// The url goes into the JSON text unescaped, so it must hold no quote or backslash. A bad answer
// yields an empty object, from which fieldOf gives null.
boost::json::object ListeningAgent::executeGet(const std::string& url) const {
  const auto answer = postTo(port_, "/execute-request", "", R"({"method":"GET","url":")" + url + R"("})");
  EXPECT_EQ(answer.status, 200) << answer.raw;
  boost::system::error_code error;
  const auto value = boost::json::parse(answer.body, error);
  if (error || !value.is_object()) {
    ADD_FAILURE() << "not a record: " << answer.raw;
    return {};
  }
  return value.as_object();
}

std::string ListeningAgent::streamEnd(std::string_view jobID) const {
  // The closing quote is part of the search text, so "job-1" does not match a line about "job-10".
  const std::string job = "{\"job ID\": \"" + std::string(jobID) + "\"";
  std::string found;
  eventually(
      [&] {
        std::istringstream lines(process_->stdoutText());
        for (std::string line; std::getline(lines, line);)
          if (line.find(job) != std::string::npos && (line.find("job finished") != std::string::npos ||
                                                      line.find("error connecting to api server") != std::string::npos))
            found = line.substr(line.find('\t'));
        return !found.empty();
      },
      kWait);
  return found;
}

WindowsConsole::WindowsConsole() : folder_("tavrin-console") {}

namespace {

// One command line, quoted as Windows' parser reads it. The tests' arguments hold no quote and
// end in no backslash, which would need escapes.
std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (arg.find('"') != std::string::npos || arg.ends_with('\\'))
      throw std::invalid_argument("an argument that needs escapes: " + arg);
    // An empty argument needs quotes or it would vanish: {"a b", "", "c"} becomes "a b" "" c.
    const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    line += (line.empty() ? "" : " ") + (quoted ? '"' + arg + '"' : arg);
  }
  return line;
}

}  // namespace

ChildProcess WindowsConsole::start(const std::vector<std::string>& args) const {
  // The helper passes this path to Windows' own process creation inside a single argument, hence
  // the Z: form here.
  std::vector<std::string> command = {windowsPath(TAVRIN_WINDOWS_AGENT)};
  command.insert(command.end(), args.begin(), args.end());
  return ChildProcess(
      {TAVRIN_WINE_RUN, TAVRIN_SEND_CTRL_C, windowsPath(folder_.path().string()), windowsCommandLine(command)});
}

bool WindowsConsole::pressCtrlC() const {
  // Made whole under another name: the helper may take the file as soon as it exists.
  const auto file = folder_.path() / "ctrl-c";
  std::filesystem::rename(folder_.write("ctrl-c.new", ""), file);
  // The helper deletes the file after sending the event, so its disappearance is the
  // acknowledgement.
  return eventually([&] { return !std::filesystem::exists(file); }, 10s);
}

TrustedUserRoot::TrustedUserRoot(std::string pemFile) : pemFile_(std::move(pemFile)) {
  runCommand({TAVRIN_WINE_RUN, TAVRIN_USER_ROOT, "add", windowsPath(pemFile_)}, {}, kStartLimit);
}

TrustedUserRoot::~TrustedUserRoot() {
  // An exception leaving a destructor would terminate the whole test program, so it becomes a test
  // failure here.
  try {
    runCommand({TAVRIN_WINE_RUN, TAVRIN_USER_ROOT, "remove", windowsPath(pemFile_)}, {}, kStartLimit);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the root stays trusted: " << e.what();
  }
}

// The deadline is checked only between attempts; once it passes, a default response is returned
// instead of an exception.
RawResponse exchangeOnceListening(std::uint16_t port, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      return rawExchange("127.0.0.1", port, bytes);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  return {};
}

// Each line in headLines must end with \r\n, because Content-Length follows it directly; an empty
// headLines is fine.
RawResponse postTo(std::uint16_t port, std::string_view path, std::string_view headLines, std::string_view body) {
  const std::string bytes = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headLines) +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return rawExchange("127.0.0.1", port, bytes, {.timeout = 40s});
}

}  // namespace tavrin::testing
