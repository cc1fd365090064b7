// The real desktop program under Xvfb: its window, tray menu, one instance per session, the
// window's own process and the exit statuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "gui_process.hpp"
#include "gui_test_support.hpp"
#include "tray_host.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::guitest;

class GuiWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new TrayHost();
    ASSERT_TRUE(host->start()) << "cannot own the tray watcher's name";
    port = tavrin::guitest::freeLoopbackPort();
    gui = new GuiProcess({"--port", std::to_string(port)});
  }
  static void TearDownTestSuite() {
    delete gui;
    delete host;
  }
  static inline TrayHost* host = nullptr;
  static inline GuiProcess* gui = nullptr;
  static inline int port = 0;
};

TEST_F(GuiWindow, ShowsTheLoaderUntilTheFirstLine) {
  ASSERT_TRUE(waitFor([] { return windowVisible(*gui); }, 60s)) << "the window never showed";
  ASSERT_TRUE(gui->waitUntil("window.__tavrin !== undefined", 30s));
  const std::string geometry =
      run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
  EXPECT_EQ(shellValue(geometry, "WIDTH"), 800) << geometry;
  EXPECT_EQ(shellValue(geometry, "HEIGHT"), 600) << geometry;

  // A line added to the view is counted once it is placed, at the next frame; until then the
  // loader is already hidden. Waiting for the loader or a placed line reads a settled page.
  ASSERT_TRUE(gui->waitUntil(
      "getComputedStyle(document.getElementById('loader')).display !== 'none' || " + std::string(kLogCount) + " > 0",
      30s));
  const auto loader = gui->eval(
      "JSON.stringify([getComputedStyle(document.getElementById('loader')).display,"
      " document.querySelector('.loader-text').textContent, " +
      std::string(kLogCount) +
      ","
      " document.title, getComputedStyle(document.documentElement).backgroundColor])");
  // The agent logs its first lines 2 s after start; a start slowed down (sanitizers, a busy
  // machine) may show the window after them.
  if (loader.has_value() && loader->find("\"Initializing Tavrin Agent...\",0,") == std::string::npos) {
    GTEST_SKIP() << "lines arrived before the window showed: " << *loader;
  }
  EXPECT_EQ(loader, R"js(["flex","Initializing Tavrin Agent...",0,"Tavrin Agent","rgb(27, 38, 54)"])js");
  screenshot("loader");
}

TEST_F(GuiWindow, TheFirstLineHidesTheLoaderAndShowsItsLevelInColour) {
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " > 0", 60s)) << "no agent line arrived";
  const auto page = gui->eval(
      "JSON.stringify((() => { const c = getComputedStyle(document.querySelector('.container'));"
      " const b = document.querySelector('#logOutput .log-line'); const s = getComputedStyle(b);"
      " return [document.getElementById('loader').classList.contains('hidden'), c.justifyContent,"
      " c.paddingTop, s.marginBottom, s.paddingLeft, s.fontSize,"
      " b.querySelector('span').getAttribute('style'), b.querySelector('span').textContent]; })())");
  EXPECT_EQ(page, R"js([true,"flex-start","10px","4px","4px","14px","color:rgb(0,187,0)","INFO"])js");
  screenshot("first-line");
}

// Many lines in one event, as a sender that held them hands them over: each its own block, in order,
// a colour left open carrying into the next line, and the view on the newest.
TEST_F(GuiWindow, OneEventWithManyLinesShowsEachInOrderWithItsColours) {
  const auto before = gui->eval(std::string("String(") + kLogCount + ")");
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(gui->eval("window.__tavrin.dispatch({name: 'log_line', sender: '',"
                      " data: ['\\x1b[35mbulk one\\n', 'bulk two\\n', '\\x1b[0mbulk three\\n']}); 'ok'"),
            "ok");
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= " + *before + " + 3", 10s));
  const std::string bulkLines =
      std::string("[...") + kLineElements + "].filter((b) => b.textContent.startsWith('bulk '))";
  const auto lines =
      gui->eval("(() => { const log = document.getElementById('logOutput'); return JSON.stringify([" + bulkLines +
                "   .map((b) => [b.textContent, [...b.querySelectorAll('span')].map((s) => s.getAttribute('style'))]),"
                "   log.scrollTop + log.clientHeight >= log.scrollHeight - 1]); })()");
  EXPECT_EQ(lines, R"js([[["bulk one\n",["color:rgb(187,0,187)"]],["bulk two\n",["color:rgb(187,0,187)"]],)js"
                   R"js(["bulk three\n",[]]],true])js");
}

TEST_F(GuiWindow, TrayMenuOffersShowThenQuit) {
  ASSERT_TRUE(host->waitForItem(30s)) << "the tray icon never registered";
  EXPECT_EQ(host->menuLabels(), (std::vector<std::string>{"Show", "Quit"}));
}

// The whole log as a copy takes it.
constexpr const char* kWholeLog =
    "(() => { getSelection().selectAllChildren(document.getElementById('logOutput'));"
    " const text = window.__tavrinConsole.selectedText(); getSelection().removeAllRanges(); return text; })()";

// Closing ends the console window's process; Show starts a new one with every line, those logged
// while it was hidden too, in order.
TEST_F(GuiWindow, CloseHidesAndShowBringsItBackCentredWithEveryLine) {
  const auto before = gui->eval(kWholeLog);
  ASSERT_TRUE(before.has_value() && !before->empty());
  const pid_t console = gui->consolePid();
  ASSERT_GT(console, 0);
  ASSERT_EQ(gui->command("close"), "ok");
  ASSERT_TRUE(waitFor([] { return !windowVisible(*gui); }, 10s)) << "close did not hide the window";
  EXPECT_TRUE(waitFor([console] { return !tavrin::guitest::processAlive(console); }, 10s))
      << "the hidden window's process still runs";
  EXPECT_TRUE(gui->running());

  // Lines logged while hidden: the agent's line for each health check.
  constexpr int kHiddenLines = 3;
  for (int i = 0; i < kHiddenLines; ++i) ASSERT_EQ(tavrin::guitest::httpGetStatus(port, "/health"), 200);

  ASSERT_TRUE(host->choose("Show"));
  ASSERT_TRUE(waitFor([] { return windowVisible(*gui); }, 30s)) << "Show did not show the window";
  const std::string newLines = std::string(kWholeLog) + ".slice(" + std::to_string(before->size()) + ")";
  ASSERT_TRUE(gui->waitUntil(
      newLines + ".split('health check request received').length > " + std::to_string(kHiddenLines), 30s))
      << gui->eval(newLines).value_or("(no page)");
  const auto after = gui->eval(kWholeLog);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->substr(0, before->size()), *before) << "the lines from before the close changed";
  ASSERT_TRUE(waitFor(
      [] {
        const std::string g =
            run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
        return shellValue(g, "X") == (1280 - 800) / 2 && shellValue(g, "Y") == (1024 - 600) / 2;
      },
      10s))
      << run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
  // Brought to the front, then an ordinary window again.
  EXPECT_TRUE(waitFor([] { return gui->command("state").find("above=0") != std::string::npos; }, 5s));
  screenshot("after-show");
}

// A caller's connection to 127.0.0.1:port; -1 when it cannot connect.
int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  close(fd);
  return -1;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads until done(what arrived, whether the stream ended) is true; false when the limit passes,
// or the stream ends, first.
bool readUntil(int fd, std::chrono::milliseconds limit, const std::function<bool(const std::string&, bool)>& done) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    if (done(received, got <= 0)) return true;
    if (got <= 0) return false;
  }
}

// The processes under the program that hold one of its TCP sockets, one line each.
std::string holdersOfTheAgentsSockets(pid_t program) {
  const auto sockets = tcpSocketsOf(program);
  std::string holders;
  for (const pid_t child : descendantsOf(program)) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
    for (const auto& [fd, target] : descriptorsOf(child))
      if (sockets.count(target)) holders += name + " holds " + target + " as " + std::to_string(fd) + "\n";
  }
  return holders;
}

// The window's process, and WebKit's under it, take none of the agent's sockets along: no process
// under the program holds its listeners or a connection open at Show, and connections that the
// agent closes while the window shows end for their peers: a caller's, and a target's.
TEST_F(GuiWindow, AfterAHideAndAShowNoProcessUnderTheProgramHoldsTheAgentsSockets) {
  // A target on 127.0.0.1 that takes the agent's request and answers only after the Show.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string body =
      R"({"url":"http://127.0.0.1:)" + std::to_string(ntohs(address.sin_port)) + R"(/","method":"GET"})";
  const int caller = connectTo(port);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(sendAll(caller,
                      "POST /execute-request HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  pollfd calling{listener, POLLIN, 0};
  ASSERT_EQ(poll(&calling, 1, 10000), 1) << "the agent did not call the target";
  const int target = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(target, 0);
  ASSERT_TRUE(readUntil(target, 10s, [](const std::string& got, bool) { return got.ends_with("\r\n\r\n"); }));

  ASSERT_EQ(gui->command("close"), "ok");
  ASSERT_TRUE(waitFor([] { return !windowVisible(*gui); }, 10s)) << "close did not hide the window";
  ASSERT_TRUE(host->choose("Show"));
  ASSERT_TRUE(waitFor([] { return windowVisible(*gui); }, 30s)) << "Show did not show the window";
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " > 0", 30s)) << "the page did not start";
  ASSERT_FALSE(tcpSocketsOf(gui->pid()).empty());
  EXPECT_EQ(holdersOfTheAgentsSockets(gui->pid()), "");

  // The agent reads the target's answer and closes both connections.
  ASSERT_TRUE(sendAll(target, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_TRUE(readUntil(caller, 10s, [](const std::string&, bool ended) { return ended; }))
      << "the caller's connection did not end";
  EXPECT_TRUE(readUntil(target, 10s, [](const std::string&, bool ended) { return ended; }))
      << "the target's connection did not end";
  close(caller);
  close(target);
}

// A second start, with other settings too, shows the first instance's window and ends with 0.
TEST_F(GuiWindow, ASecondStartShowsTheHiddenWindowAndEndsWithZero) {
  ASSERT_EQ(gui->command("close"), "ok");
  ASSERT_TRUE(waitFor([] { return !windowVisible(*gui); }, 10s));
  GuiProcess second({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())});
  EXPECT_EQ(second.waitExit(10s), 0) << second.stderrText() << gui->stderrText();
  EXPECT_TRUE(waitFor([] { return windowVisible(*gui); }, 30s)) << "the first instance's window did not show";
  EXPECT_EQ(run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' | wc -l"), "1\n");
  EXPECT_EQ(tavrin::guitest::httpGetStatus(port, "/health"), 200);
  EXPECT_TRUE(gui->running());
}

TEST_F(GuiWindow, WithoutATrayHostCloseMinimisesAndASecondStartShowsIt) {
  ASSERT_TRUE(waitFor([] { return windowVisible(*gui); }, 60s));
  host->stop();
  const pid_t console = gui->consolePid();
  ASSERT_EQ(gui->command("close"), "ok");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(windowVisible(*gui)) << "hidden with no tray to bring it back; " << gui->stderrText();
  EXPECT_EQ(gui->consolePid(), console);
  // Moved aside, so that the Show that a second start asks for shows by centring it again.
  run("xdotool search --name '^Tavrin Local Agent$' windowmove 0 0");
  GuiProcess second({});
  EXPECT_EQ(second.waitExit(10s), 0) << second.stderrText() << gui->stderrText();
  EXPECT_TRUE(waitFor(
      [] {
        const std::string g =
            run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
        return shellValue(g, "X") == (1280 - 800) / 2 && shellValue(g, "Y") == (1024 - 600) / 2;
      },
      10s))
      << "the second start did not show the window";
  EXPECT_EQ(gui->consolePid(), console);
}

// Each process writes what the toolkit reads from the environment before any thread of its own
// starts (a write while another thread reads it is undefined), and says so on standard error when
// it could not. The console window's process writes to the same standard error.
TEST_F(GuiWindow, BothProcessesSetTheirEnvironmentBeforeTheirThreadsStart) {
  const std::string text = gui->stderrText();
  EXPECT_EQ(text.find("could not be set before other threads started"), std::string::npos) << text;
}

TEST_F(GuiWindow, QuitExitsWithZero) {
  delete host;
  host = new TrayHost();
  ASSERT_TRUE(host->start());
  ASSERT_TRUE(host->waitForItem(30s)) << "the tray icon did not come back to the new host";
  const pid_t console = gui->consolePid();
  ASSERT_TRUE(waitFor([] { return host->choose("Quit"); }, 10s));
  EXPECT_EQ(gui->waitExit(30s), 0);
  EXPECT_TRUE(waitFor([console] { return !tavrin::guitest::processAlive(console); }, 10s))
      << "the console window's process outlived the program";
}

TEST(GuiProgram, WithoutADisplayItExitsWithOneAndADatedLine) {
  GuiProcess gui({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(gui.waitExit(30s), 1);
  const std::string text = gui.stderrText();
  // "YYYY/MM/DD HH:MM:SS " before the error, at the start of a line.
  const auto at = text.find("cannot open the display");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_GE(at, 20u) << text;
  const std::string stamp = text.substr(at - 20, 20);
  const std::string shape = "0000/00/00 00:00:00 ";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    EXPECT_EQ(shape[i] == '0', std::isdigit(static_cast<unsigned char>(stamp[i])) != 0) << text;
    if (shape[i] != '0') {
      EXPECT_EQ(stamp[i], shape[i]) << text;
    }
  }
  EXPECT_TRUE(at == 20 || text[at - 21] == '\n') << text;
}

TEST(GuiProgram, WhenTheWebViewEndsItExitsWithOneAndSaysWhy) {
  GuiProcess gui({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())});
  ASSERT_TRUE(waitFor([&gui] { return windowVisible(gui); }, 60s)) << gui.stderrText();
  ASSERT_EQ(gui.command("end-web-view"), "ok");
  EXPECT_EQ(gui.waitExit(30s), 1);
  EXPECT_NE(gui.stderrText().find(" the web view's process ended\n"), std::string::npos) << gui.stderrText();
}

TEST(GuiProgram, WhenTheConsoleProcessIsKilledItExitsWithOne) {
  GuiProcess gui({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())});
  ASSERT_TRUE(waitFor([&gui] { return windowVisible(gui); }, 60s)) << gui.stderrText();
  const pid_t console = gui.consolePid();
  ASSERT_GT(console, 0);
  ASSERT_EQ(kill(console, SIGKILL), 0);
  EXPECT_EQ(gui.waitExit(30s), 1);
  EXPECT_NE(gui.stderrText().find("the console window's process was ended by signal 9"), std::string::npos)
      << gui.stderrText();
}

// A port held by another program is no instance of this one: the agent cannot listen, and the
// program ends as it always did.
TEST(GuiProgram, WhenThePortIsHeldByAnotherProgramItExitsWithOne) {
  const int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(held, 1), 0);
  socklen_t length = sizeof address;
  getsockname(held, reinterpret_cast<sockaddr*>(&address), &length);
  GuiProcess gui({"--port", std::to_string(ntohs(address.sin_port))});
  EXPECT_EQ(gui.waitExit(60s), 1);
  EXPECT_NE(gui.stderrText().find("agent exited"), std::string::npos) << gui.stderrText();
  close(held);
}

}  // namespace
