// The real desktop program under Xvfb: its window, page, tray menu and exit statuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <cctype>
#include <string>

#include "gui_process.hpp"
#include "tray_host.hpp"
#include "utils/logger.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin::guitest::GuiProcess;
using tavrin::guitest::TrayHost;

std::string artefactDir() {
  const char* dir = std::getenv("TAVRIN_GUI_ARTEFACTS");
  const std::string path = dir != nullptr ? dir : "gui-artefacts";
  std::filesystem::create_directories(path);
  return path;
}

// Screenshots of the whole screen, kept in the build tree for a person to look at.
void screenshot(const std::string& name) {
  const std::string command = "import -window root '" + artefactDir() + "/" + name + ".png' 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << "screenshot " << name;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

int shellValue(const std::string& text, const std::string& key) {
  const auto at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
}

// Visible, from the program's own view of its window.
bool windowVisible(GuiProcess& gui) { return gui.command("state").find("visible=1") != std::string::npos; }

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

constexpr const char* kLogCount = "document.getElementById('logOutput').children.length";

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
  const auto loader = gui->eval(
      "JSON.stringify([getComputedStyle(document.getElementById('loader')).display,"
      " document.querySelector('.loader-text').textContent, " + std::string(kLogCount) + ","
      " document.title, getComputedStyle(document.documentElement).backgroundColor])");
  EXPECT_EQ(loader, R"js(["flex","Initializing Tavrin Agent...",0,"Tavrin Agent","rgb(27, 38, 54)"])js");
  screenshot("loader");

  const std::string geometry = run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
  EXPECT_EQ(shellValue(geometry, "WIDTH"), 800) << geometry;
  EXPECT_EQ(shellValue(geometry, "HEIGHT"), 600) << geometry;
}

TEST_F(GuiWindow, TheFirstLineHidesTheLoaderAndShowsItsLevelInColour) {
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " > 0", 60s)) << "no agent line arrived";
  const auto page = gui->eval(
      "JSON.stringify((() => { const c = document.querySelector('.container');"
      " const b = document.getElementById('logOutput').firstElementChild;"
      " return [document.getElementById('loader').classList.contains('hidden'), c.style.justifyContent,"
      " c.style.paddingTop, b.style.marginBottom, b.style.paddingLeft, b.style.fontSize,"
      " b.querySelector('span').getAttribute('style'), b.querySelector('span').textContent]; })())");
  EXPECT_EQ(page, R"js([true,"flex-start","10px","4px","4px","14px","color:rgb(0,187,0)","INFO"])js");
  screenshot("first-line");
}

TEST_F(GuiWindow, TrayMenuOffersShowThenQuit) {
  ASSERT_TRUE(host->waitForItem(30s)) << "the tray icon never registered";
  EXPECT_EQ(host->menuLabels(), (std::vector<std::string>{"Show", "Quit"}));
}

TEST_F(GuiWindow, CloseHidesAndShowBringsItBackCentredWithTheLinesLoggedMeanwhile) {
  ASSERT_EQ(gui->command("close"), "ok");
  ASSERT_TRUE(waitFor([] { return !windowVisible(*gui); }, 10s)) << "close did not hide the window";
  EXPECT_TRUE(gui->running());

  // A line logged while hidden.
  const auto before = gui->eval(std::string("String(") + kLogCount + ")");
  ASSERT_EQ(tavrin::guitest::httpGetStatus(port, "/health"), 200);

  ASSERT_TRUE(host->choose("Show"));
  ASSERT_TRUE(waitFor([] { return windowVisible(*gui); }, 10s)) << "Show did not show the window";
  EXPECT_TRUE(gui->waitUntil(std::string(kLogCount) + " > " + before.value_or("0"), 10s));
  ASSERT_TRUE(waitFor(
      [] {
        const std::string g = run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
        return shellValue(g, "X") == (1280 - 800) / 2 && shellValue(g, "Y") == (1024 - 600) / 2;
      },
      10s))
      << run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
  // Brought to the front, then an ordinary window again.
  EXPECT_TRUE(waitFor([] { return gui->command("state").find("above=0") != std::string::npos; }, 5s));
  screenshot("after-show");
}

TEST_F(GuiWindow, SecondCopyExitsWithOneAndTheFirstKeepsServing) {
  GuiProcess second({"--port", std::to_string(port)});
  EXPECT_EQ(second.waitExit(60s), 1);
  EXPECT_EQ(tavrin::guitest::httpGetStatus(port, "/health"), 200);
  EXPECT_TRUE(gui->running());
}

TEST_F(GuiWindow, WithoutATrayHostCloseKeepsTheWindowReachable) {
  host->stop();
  ASSERT_EQ(gui->command("close"), "ok");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(windowVisible(*gui)) << "hidden with no tray to bring it back";
}

TEST_F(GuiWindow, QuitExitsWithZero) {
  delete host;
  host = new TrayHost();
  ASSERT_TRUE(host->start());
  ASSERT_TRUE(host->waitForItem(30s)) << "the tray icon did not come back to the new host";
  ASSERT_TRUE(waitFor([] { return host->choose("Quit"); }, 10s));
  EXPECT_EQ(gui->waitExit(30s), 0);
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

// Lines written before the page is ready, through the same log bridge as the agent's.
class GuiLines : public testing::Test {
 protected:
  static constexpr int kBurst = 10000;

  struct Capture : tavrin::utils::Writer {
    std::string lines;
    std::optional<std::string> write(std::string_view line) override {
      lines.append(line);
      return std::nullopt;
    }
  };

  static void SetUpTestSuite() {
    auto capture = std::make_shared<Capture>();
    const auto logger = tavrin::utils::InitLogger(capture);
    logger.info("markup <b>bold</b> & \"quoted\" 'single'");
    logger.warn("a warning");
    logger.error("an error \xff", {tavrin::utils::text("bad", "x\xffy")});
    capture->write("\x1b[35mmagenta begins\n");
    capture->write("still magenta\n");
    capture->write("\x1b[0mplain again\n");
    for (int i = 0; i < kBurst; ++i) logger.info("burst " + std::to_string(i));
    linesFile = artefactDir() + "/lines.txt";
    std::ofstream(linesFile, std::ios::binary) << capture->lines;
    gui = new GuiProcess({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())},
                         {"TAVRIN_GUI_TEST_LINES=" + linesFile});
  }
  static void TearDownTestSuite() { delete gui; }
  static inline GuiProcess* gui = nullptr;
  static inline std::string linesFile;
};

TEST_F(GuiLines, LevelsColoursAndMarkupShowAsWritten) {
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= 6", 120s)) << gui->stderrText();
  const auto blocks = gui->eval(
      "JSON.stringify([...document.getElementById('logOutput').children].slice(0, 6).map(b =>"
      " [b.textContent.split('\\t').slice(1).join('\\t'), [...b.querySelectorAll('span')].map(s => s.getAttribute('style')),"
      " b.querySelectorAll('b').length]))");
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(*blocks,
            "[[\"INFO\\tmarkup <b>bold</b> & \\\"quoted\\\" 'single'\\n\",[\"color:rgb(0,187,0)\"],0],"
            "[\"WARN\\ta warning\\n\",[\"color:rgb(187,187,0)\"],0],"
            "[\"ERROR\\tan error \xEF\xBF\xBD\\t{\\\"bad\\\": \\\"x\\\\ufffdy\\\"}\\n\",[\"color:rgb(187,0,0)\"],0],"
            "[\"\",[\"color:rgb(187,0,187)\"],0],"
            "[\"\",[\"color:rgb(187,0,187)\"],0],"
            "[\"\",[],0]]");
  screenshot("lines");
}

TEST_F(GuiLines, InvalidUtf8ShowsTheReplacementCharacter) {
  // The error line's message holds a raw invalid byte.
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= 6", 120s));
  EXPECT_EQ(gui->eval("String(document.getElementById('logOutput').children[2].textContent.includes('\\ufffd'))"), "true");
}

TEST_F(GuiLines, ABurstBeforeReadyArrivesCompleteAndInOrder) {
  ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= " + std::to_string(6 + kBurst), 180s));
  const auto check = gui->eval(
      "(() => { const blocks = document.getElementById('logOutput').children;"
      " for (let i = 0; i < " + std::to_string(kBurst) + "; ++i) {"
      "   if (!blocks[6 + i].textContent.endsWith('\\tburst ' + i + '\\n')) return 'block ' + (6 + i) + ': ' + blocks[6 + i].textContent; }"
      " const log = document.getElementById('logOutput');"
      " return log.scrollTop + log.clientHeight >= log.scrollHeight - 1 ? 'ok' : 'not scrolled to the bottom'; })()");
  EXPECT_EQ(check, "ok");
}

}  // namespace
