// The headless program end to end: its output, its answers, its exit statuses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/process.hpp"
#include "support/raw_client.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;

// Runs the built agent as a child process and judges it from outside, by its output, its HTTP
// answers and its exit status. Tests that need a running agent pick a free port, start the agent
// with a private config directory, wait for a log line, and then send raw requests through a
// helper that retries until the port accepts. That order matters, because the ready line can
// appear before the server accepts connections. Tests of refused starts only wait for the end and
// compare the code and the text.
const std::string kReadyLine =
    "✅ You're all set! Head back to Tavrin Console (https://console.tavrin.example) and start generating or "
    "running your API Tests.";

// A temporary XDG_CONFIG_HOME, holding tavrin-agent/agent.conf when given settings; removed at the end.
class ConfigHome {
 public:
  explicit ConfigHome(const std::optional<std::string>& settings = std::nullopt) {
    // mkdtemp replaces the trailing X's in place, so the template has to be a writable string and
    // holds the real directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-config-XXXXXX").string();
    // On failure the constructor throws before dir_ is set, and the destructor of an object that
    // was never completed does not run, so nothing is removed.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Without settings even the tavrin-agent subdirectory is absent, and file() then names a path
    // that does not exist.
    if (!settings) return;
    std::filesystem::create_directory(dir_ / "tavrin-agent");
    // The unnamed stream is closed at the end of this statement, so the settings are on disk
    // before a child can be started with them.
    std::ofstream(file()) << *settings;
  }
  ~ConfigHome() { std::filesystem::remove_all(dir_); }
  // The destructor deletes the directory, so a copy going out of scope would take it away from the
  // object still using it.
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  std::string environment() const { return "XDG_CONFIG_HOME=" + dir_.string(); }
  std::string file() const { return (dir_ / "tavrin-agent" / "agent.conf").string(); }
  std::string dir() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

// The agent with the given settings file, by default none (so that the user's own does not count).
ChildProcess startAgent(std::vector<std::string> args, const ConfigHome& home = ConfigHome()) {
  args.insert(args.begin(), TAVRIN_AGENT_BINARY);
  // A default home is a temporary of the caller's expression and its directory is deleted once
  // that statement ends, while the agent may still run. A test whose agent needs the directory
  // later has to pass a named ConfigHome.
  return ChildProcess(std::move(args), {home.environment()});
}

// The ready line comes before the server listens: retry while the connection is refused.
RawResponse exchangeOnceListening(std::uint16_t port, const std::string& bytes) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    try {
      // Every attempt sends the whole request again, and any standard exception leads to a retry,
      // not just a refused connection. Use it for requests that may be repeated, such as the
      // health check.
      return rawExchange("127.0.0.1", port, bytes);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(20ms);
    }
  }
  // After 200 attempts, at least 4 s of pauses, the caller gets an empty response instead of an
  // exception and has to check the status itself.
  return {};
}

// Stops the agent with the signal and expects it to end cleanly, with status 0.
void expectCleanStop(ChildProcess& agent, int signo) {
  agent.signal(signo);
  const auto stopped = agent.wait(20s);
  // A fatal assertion leaves only this helper; the calling test carries on after it.
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->exited);
  EXPECT_EQ(stopped->code, 0);
}

TEST(AgentBinary, ServesHealthPrintsItsLinesAndStopsOnSigterm) {
  const auto port = freePort();
  ChildProcess agent = startAgent({"--port", std::to_string(port)});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, 20s)) << agent.stdoutText() << agent.stderrText();
  // The text is taken once the ready line has arrived, so the checks below rely on the agent
  // printing its starting and started lines before that one.
  const std::string out = agent.stdoutText();
  EXPECT_NE(out.find("\tTavrin Agent starting\t{\"version\": \"2.1.0\"}\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tstarted Tavrin local agent\t{\"port\": " + std::to_string(port) +
                     ", \"api\": \"https://api.tavrin.example\"}\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\t" + kReadyLine + "\n"), std::string::npos) << out;

  const auto health = exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_TRUE(agent.waitForOutput("health check request received", 5s));
  EXPECT_TRUE(agent.waitForOutput("| 200 |", 5s)) << agent.stdoutText();  // the access line

  // The first agent still holds the port, so this one must fail to bind and exit with 1.
  ChildProcess second = startAgent({"--port", std::to_string(port)});
  const auto failed = second.wait(20s);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->exited);
  EXPECT_EQ(failed->code, 1);
  EXPECT_NE(second.stdoutText().find("\tagent exited\t{\"error\": \"listen tcp 127.0.0.1:" + std::to_string(port) +
                                     ": bind: address already in use\"}\n"),
            std::string::npos)
      << second.stdoutText();
  // The ready line is printed even by an agent that then fails to bind, so seeing it is no proof
  // that the port is being served.
  EXPECT_NE(second.stdoutText().find(kReadyLine), std::string::npos);

  expectCleanStop(agent, SIGTERM);
  EXPECT_NE(agent.stdoutText().find("shutdown signal received"), std::string::npos);
}

// libcurl is opened only for the API server's exchanges: without it the agent still starts and
// answers, and a job fails with the reason instead of bringing the process down.
TEST(AgentBinary, AJobFailsWithTheReasonWhenLibcurlCannotBeLoaded) {
  // Declared before the agent so that it is destroyed after it: the directory also holds the
  // broken library, which must still be there when the job tries to load it.
  const ConfigHome home;
  const std::string brokenLibrary = home.dir() + "/libcurl.so.4";
  // LD_LIBRARY_PATH puts this directory ahead of the system's, so the loader meets this text file
  // first and rejects it.
  std::ofstream(brokenLibrary) << "not a library";
  const auto port = freePort();
  ChildProcess agent({TAVRIN_AGENT_BINARY, "--port", std::to_string(port), "--api-server", "http://127.0.0.1:9"},
                     {home.environment(), "LD_LIBRARY_PATH=" + home.dir()});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, 20s)) << agent.stdoutText() << agent.stderrText();
  EXPECT_EQ(exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);

  // Starting the job is answered with 200 although the job then fails; the failure shows up only
  // in the log.
  const auto started = rawExchange("127.0.0.1", port,
                                   "POST /run/job-c HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok-1\r\n"
                                   "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(started.status, 200);
  ASSERT_TRUE(agent.waitForOutput("error connecting to api server to get requests", 10s)) << agent.stdoutText();
  EXPECT_NE(agent.stdoutText().find("cannot load libcurl.so.4: " + brokenLibrary), std::string::npos)
      << agent.stdoutText();
  EXPECT_EQ(rawExchange("127.0.0.1", port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);

  expectCleanStop(agent, SIGTERM);
}

TEST(AgentBinary, SecondSignalEndsTheProcessAtOnce) {
  const auto port = freePort();
  ChildProcess agent = startAgent({"--port", std::to_string(port)});
  ASSERT_TRUE(agent.waitForOutput(kReadyLine, 20s));
  ASSERT_EQ(exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);
  RawConnection halfSent("127.0.0.1", port);  // a request in progress holds the graceful shutdown
  // The request line is cut off, so the server cannot answer it yet and the connection stays busy.
  halfSent.send("GET /hea");
  // Gives the agent time to take in the partial request before the signal arrives.
  std::this_thread::sleep_for(100ms);

  agent.signal(SIGTERM);
  // A second SIGTERM sent while the first is still pending would merge with it, so the test waits
  // for proof that the first was handled.
  ASSERT_TRUE(agent.waitForOutput("shutdown signal received", 5s));
  EXPECT_FALSE(agent.wait(300ms).has_value());  // still waiting for the request
  agent.signal(SIGTERM);
  const auto status = agent.wait(3s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  // With SIGTERM being 15 this is 143, returned by an ordinary exit: the process is not killed by
  // the signal.
  EXPECT_EQ(status->code, 128 + SIGTERM);
}

TEST(AgentBinary, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* output;  // on stdout for 0, on stderr otherwise
  };
  // Both 70000, which is above the highest port 65535, and x, which is no number, count as invalid
  // ports. An empty value after the equals sign, as in --insecure-host=, is treated like a missing
  // one.
  const Case cases[] = {
      {{"--help"}, 0, "--allow-host NAME"},
      {{"--version"}, 0, "tavrin-agent 2.1.0"},
      {{"--port", "x"}, 2, "invalid port: x"},
      {{"--port", "70000"}, 2, "invalid port"},
      {{"--port"}, 2, "--port needs a value"},
      {{"--listen", "example.com"}, 2, "--listen needs an IP address"},
      {{"--api-server", "ftp://x"}, 2, "--api-server needs an http or https URL"},
      {{"--frobnicate"}, 2, "unknown argument: --frobnicate"},
      {{"--max-response-body", "lots"}, 2, "--max-response-body needs a size"},
      {{"--help"}, 0, "--client-key-passphrase-file PATH"},
      {{"--ca-file"}, 2, "--ca-file needs a path"},
      {{"--insecure-host="}, 2, "--insecure-host needs a name"},
      {{"--client-cert-host"}, 2, "--client-cert-host needs a name"},
      {{"--client-key"}, 2, "--client-key needs a path"},
  };
  for (const auto& c : cases) {
    // Only the first argument labels a failure, so the two --help cases share a label.
    SCOPED_TRACE(c.args.at(0));
    ChildProcess child = startAgent(c.args);
    const auto status = child.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, c.code);
    const std::string text = c.code == 0 ? child.stdoutText() : child.stderrText();
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
    if (c.code == 2) {
      EXPECT_NE(text.find("Usage: tavrin-agent"), std::string::npos);
    }
  }
}

// A trust file that cannot be used ends the start like a listen failure: the error line names
// it, then the program exits 1.
TEST(AgentBinary, BadTrustFileEndsTheStart) {
  // Neither file exists, yet the expected error names only the certificate: it is reported ahead
  // of the key.
  ChildProcess agent = startAgent({"--port=0", "--insecure-host", "intranet.test", "--client-cert=/nonexistent/c.pem",
                                   "--client-key", "/nonexistent/k.pem"});
  const auto status = agent.wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 1);
  const std::string out = agent.stdoutText();
  EXPECT_NE(out.find("agent exited\t{\"error\": \"--client-cert /nonexistent/c.pem: no such file or directory\"}"),
            std::string::npos)
      << out;
  // The started line must be missing, which ties the check of the trust files to the time before
  // it is logged.
  EXPECT_EQ(out.find("started Tavrin local agent"), std::string::npos) << out;
}

TEST(AgentBinary, ListensWhereToldAndAdmitsGivenHosts) {
  const auto port = freePort();
  // The console URL is given with a trailing slash, but the ready line and the allowed origin
  // carry it without one, since a browser's Origin header has no path.
  ChildProcess agent = startAgent({"--port=" + std::to_string(port), "--listen", "127.0.0.1", "--allow-host",
                                   "agent.internal", "--console", "http://console.local:3000/"});
  ASSERT_TRUE(agent.waitForOutput("(http://console.local:3000)", 20s)) << agent.stdoutText();
  const auto response = exchangeOnceListening(
      port, "GET /health HTTP/1.1\r\nHost: agent.internal\r\nOrigin: http://console.local:3000\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "http://console.local:3000");
  expectCleanStop(agent, SIGINT);
}

TEST(AgentBinary, ReadsTheSettingsFileInTheConfigHome) {
  const auto port = freePort();
  const ConfigHome home("# this machine\nport = " + std::to_string(port) + "\nallow-host = agent.internal\n");
  ChildProcess agent = startAgent({}, home);
  // The comma closes the number: without it, a search for port 4390 would also match 43901.
  ASSERT_TRUE(agent.waitForOutput("\"port\": " + std::to_string(port) + ",", 20s))
      << agent.stdoutText() << agent.stderrText();
  const auto response = exchangeOnceListening(port, "GET /health HTTP/1.1\r\nHost: agent.internal\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  expectCleanStop(agent, SIGTERM);
}

TEST(AgentBinary, SettingsFileFaults) {
  const ConfigHome bad("port = 43901\nport = x\n");
  const ConfigHome empty;
  struct Case {
    const char* what;
    // A reference, because ConfigHome cannot be copied; the homes must outlive the table.
    const ConfigHome& home;
    std::vector<std::string> args;
    int code;
    std::string output;  // on stdout for 0, on stderr otherwise
  };
  // The same faulty file gives 2 with no arguments and 0 with --help, so help has to win over a
  // settings error.
  const Case cases[] = {
      {"bad value", bad, {}, 2, "tavrin-agent: " + bad.file() + ":2: invalid port: x\n"},
      {"--config that cannot be read",
       empty,
       {"--config", empty.dir() + "/none.conf"},
       2,
       "cannot read settings file " + empty.dir() + "/none.conf: No such file or directory"},
      {"--config naming a directory",
       empty,
       {"--config=" + empty.dir()},
       2,
       "cannot read settings file " + empty.dir() + ": Is a directory"},
      {"--help despite a bad file", bad, {"--help"}, 0, "tavrin-agent/agent.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess child = startAgent(c.args, c.home);
    const auto status = child.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, c.code);
    EXPECT_TRUE(child.waitForOutput(c.output, 5s));  // the output may trail the exit
    const std::string text = c.code == 0 ? child.stdoutText() : child.stderrText();
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavrin::testing
