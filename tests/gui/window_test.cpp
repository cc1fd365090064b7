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

// A JavaScript string literal of the text (JSON's rules, which JavaScript reads too).
std::string jsString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

constexpr const char* kLogCount = "window.__tavrinConsole.lineCount()";
// The line elements the log area holds now (only those near the view exist).
constexpr const char* kLineElements = "document.querySelectorAll('#logOutput .log-line')";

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

// Lines written before the page is ready, through the same log bridge as the agent's: a few that
// show the colours and escaping, then a burst of 100,000, of which only those near the view have
// elements.
class GuiLines : public testing::Test {
 protected:
  static constexpr int kBurst = 100000;
  static constexpr int kFirstBurstLine = 6;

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
    // The burst lines as they read on screen: their colour escapes gone.
    std::string_view rest = capture->lines;
    for (int line = 0; !rest.empty(); ++line) {
      const auto end = rest.find('\n') + 1;
      if (line >= kFirstBurstLine) {
        std::string text(rest.substr(0, end));
        for (auto at = text.find('\x1b'); at != std::string::npos; at = text.find('\x1b')) {
          text.erase(at, text.find('m', at) - at + 1);
        }
        burstText.push_back(std::move(text));
      }
      rest.remove_prefix(end);
    }
    gui = new GuiProcess({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())},
                         {"TAVRIN_GUI_TEST_LINES=" + linesFile});
  }
  static void TearDownTestSuite() { delete gui; }

  void SetUp() override {
    ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= " + std::to_string(kFirstBurstLine + kBurst), 300s))
        << gui->stderrText();
  }

  // Scrolls the log area to `where` (a script giving a scroll position) and waits until the line
  // that contains `text` is shown inside the view.
  static bool scrollUntilShown(const std::string& where, const std::string& text) {
    gui->eval("document.getElementById('logOutput').scrollTop = " + where + "; 'ok'");
    return gui->waitUntil(
        "[..." + std::string(kLineElements) + "].some((line) => { const box = line.getBoundingClientRect();"
        " const view = document.getElementById('logOutput').getBoundingClientRect();"
        " return line.textContent.includes(" + text + ") && box.top >= view.top && box.bottom <= view.bottom; })",
        20s);
  }

  // The burst's lines [from, to] as text; the first from character `fromOffset`, the last up to
  // character `toOffset`.
  static std::string burstSpan(int from, std::size_t fromOffset, int to, std::size_t toOffset) {
    std::string text;
    for (int line = from; line <= to; ++line) text += burstText[line];
    text.resize(text.size() - burstText[to].size() + toOffset);
    return text.substr(fromOffset);
  }

  static std::string escapedForControl(std::string text) {
    std::string out;
    for (const char c : text) out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
  }

  static inline GuiProcess* gui = nullptr;
  static inline std::string linesFile;
  static inline std::vector<std::string> burstText;
};

TEST_F(GuiLines, ABurstBeforeReadyArrivesCompleteAndInOrderAndShowsItsEnd) {
  const auto tail = gui->eval(
      "(() => { const log = document.getElementById('logOutput'); const lines = " + std::string(kLineElements) + ";"
      " return JSON.stringify([log.scrollTop + log.clientHeight >= log.scrollHeight - 1, [...lines].some((line) =>"
      "   line.textContent.endsWith('\\tburst " + std::to_string(kBurst - 1) + "\\n')), lines.length < 2000]); })()");
  EXPECT_EQ(tail, "[true,true,true]") << "scrolled to the bottom, last line shown, only lines near the view as elements";
  screenshot("lines-100000-bottom");

  // Every line, in order: the whole log selected, as a copy would take it.
  const auto check = gui->eval(
      "(() => { getSelection().selectAllChildren(document.getElementById('logOutput'));"
      " const lines = window.__tavrinConsole.selectedText().split('\\n'); getSelection().removeAllRanges();"
      " for (let i = 0; i < " + std::to_string(kBurst) + "; ++i) {"
      "   const line = lines[" + std::to_string(kFirstBurstLine) + " + i];"
      "   if (!line.endsWith('\\tburst ' + i)) return 'line ' + i + ': ' + line; }"
      " return lines[0].endsWith('\\tmarkup <b>bold</b> & \"quoted\" \\'single\\'') ? 'ok' : 'first: ' + lines[0]; })()");
  EXPECT_EQ(check, "ok");
}

TEST_F(GuiLines, ScrollingBackShowsTheFirstLineWithLevelsColoursAndMarkupAsWritten) {
  ASSERT_TRUE(scrollUntilShown("0", "'markup <b>bold</b>'")) << "the first line did not come back";
  // Per block: its text after the date, its spans' styles, how many bold elements, its gap, indent and size.
  const std::string block =
      "[b.textContent.split('\\t').slice(1).join('\\t'),"
      " [...b.querySelectorAll('span')].map(s => s.getAttribute('style')), b.querySelectorAll('b').length,"
      " getComputedStyle(b).marginBottom, getComputedStyle(b).paddingLeft, getComputedStyle(b).fontSize]";
  const auto blocks =
      gui->eval("JSON.stringify([..." + std::string(kLineElements) + "].slice(0, 6).map(b => " + block + "))");
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(*blocks,
            "[[\"INFO\\tmarkup <b>bold</b> & \\\"quoted\\\" 'single'\\n\",[\"color:rgb(0,187,0)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"WARN\\ta warning\\n\",[\"color:rgb(187,187,0)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"ERROR\\tan error \xEF\xBF\xBD\\t{\\\"bad\\\": \\\"x\\\\ufffdy\\\"}\\n\",[\"color:rgb(187,0,0)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"\",[\"color:rgb(187,0,187)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"\",[\"color:rgb(187,0,187)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"\",[],0,\"4px\",\"4px\",\"14px\"]]");
  EXPECT_EQ(gui->eval("String(document.getElementById('logOutput').scrollTop)"), "0");
  screenshot("lines-100000-top");
}

TEST_F(GuiLines, InvalidUtf8ShowsTheReplacementCharacter) {
  // The error line's message holds a raw invalid byte.
  ASSERT_TRUE(scrollUntilShown("0", "'an error'"));
  EXPECT_EQ(gui->eval("String(" + std::string(kLineElements) + "[2].textContent.includes('\\ufffd'))"), "true");
}

// A selection whose start scrolls far out of view keeps its start, and a copy takes every line
// between its ends, shown or not.
TEST_F(GuiLines, ASelectionKeepsItsStartWhileTheLogScrollsAway) {
  ASSERT_TRUE(scrollUntilShown("0", "'\\tburst 2\\n'"));
  ASSERT_EQ(gui->eval("(() => { const line = [..." + std::string(kLineElements) + "].find((l) => l.textContent.endsWith('\\tburst 2\\n'));"
                      " getSelection().collapse(line.firstChild, 5); return 'ok'; })()"),
            "ok");
  ASSERT_TRUE(scrollUntilShown("document.getElementById('logOutput').scrollHeight / 2", "'\\tburst '"));
  // The focus goes to the first line shown past the middle, 3 characters in.
  const auto focus = gui->eval(
      "(() => { const view = document.getElementById('logOutput').getBoundingClientRect();"
      " const line = [..." + std::string(kLineElements) + "].find((l) => l.getBoundingClientRect().top >= view.top"
      "   && l.textContent.includes('\\tburst '));"
      " getSelection().extend(line.firstChild, 3); return line.textContent.split('\\tburst ')[1].trim(); })()");
  ASSERT_TRUE(focus.has_value());
  const int focusLine = std::atoi(focus->c_str());
  ASSERT_GT(focusLine, 1000) << "the log did not scroll far";
  EXPECT_EQ(gui->eval("String(document.getElementById('logOutput').contains(getSelection().anchorNode))"), "true");
  const auto selected = gui->eval("JSON.stringify(window.__tavrinConsole.selectedText().length)");
  const std::string expected = burstSpan(2, 5, focusLine, 3);
  EXPECT_EQ(selected, std::to_string(expected.size()));
  EXPECT_EQ(gui->eval("String(window.__tavrinConsole.selectedText() === " + jsString(expected) + ")"), "true");
  gui->eval("getSelection().removeAllRanges(); 'ok'");
}

// The real thing: the mouse pressed on a line and dragged below the window, where the page scrolls
// on its own, then Ctrl+C.
TEST_F(GuiLines, DraggingPastTheBottomSelectsAsTheLogScrollsAndCtrlCCopiesIt) {
  ASSERT_TRUE(scrollUntilShown("0", "'\\tburst 2\\n'"));
  const auto start = gui->eval(
      "(() => { const line = [..." + std::string(kLineElements) + "].find((l) => l.textContent.endsWith('\\tburst 2\\n'));"
      " const box = line.getBoundingClientRect(); return Math.round(box.left + 1) + ' ' + Math.round(box.top + box.height / 2); })()");
  ASSERT_TRUE(start.has_value());
  const std::string geometry = run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
  const int x = shellValue(geometry, "X") + std::atoi(start->c_str());
  const int y = shellValue(geometry, "Y") + std::atoi(start->substr(start->find(' ') + 1).c_str());
  const int below = shellValue(geometry, "Y") + shellValue(geometry, "HEIGHT") + 150;
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 sleep 0.2 mousemove " +
      std::to_string(x + 40) + " " + std::to_string(y + 40) + " sleep 0.2 mousemove " + std::to_string(x + 40) + " " +
      std::to_string(below) + " sleep 8 mouseup 1");
  const auto selected = gui->eval("window.__tavrinConsole.selectedText().split('\\n').length");
  ASSERT_TRUE(selected.has_value());
  const int lines = std::atoi(selected->c_str()) - 1;
  std::printf("the drag selected %d lines\n", lines);
  ASSERT_GT(lines, 10) << "the drag did not scroll the log";
  const auto text = gui->eval("JSON.stringify(window.__tavrinConsole.selectedText())");
  ASSERT_TRUE(text.has_value());
  // From the start of the pressed line, whole lines, in order.
  const std::string wanted = burstSpan(2, 0, 2 + lines - 1, burstText[2 + lines - 1].size());
  EXPECT_EQ(text->substr(0, 200), jsString(wanted).substr(0, 200));
  EXPECT_EQ(gui->eval("String(window.__tavrinConsole.selectedText().startsWith(" + jsString(wanted) + "))"), "true");
  screenshot("lines-drag-selection");

  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " key ctrl+c");
  const std::string copied = "ok " + escapedForControl(wanted);
  EXPECT_TRUE(waitFor([&copied] { return gui->command("clipboard").starts_with(copied); }, 10s))
      << gui->command("clipboard").size() << " " << copied.size();
}

}  // namespace
