// The real desktop program under Xvfb: a burst of lines, their order, colours, selection and copy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gui_process.hpp"
#include "gui_test_support.hpp"
#include "utils/logger.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::guitest;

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
    port = tavrin::guitest::freeLoopbackPort();
    gui = new GuiProcess({"--port", std::to_string(port)}, {"TAVRIN_GUI_TEST_LINES=" + linesFile});
  }
  static void TearDownTestSuite() { delete gui; }

  void SetUp() override {
    ASSERT_TRUE(gui->waitUntil(std::string(kLogCount) + " >= " + std::to_string(kFirstBurstLine + kBurst), 300s))
        << gui->stderrText();
    if (quiet) return;
    // The agent's own start-up lines may reach the page after the burst, and a line that arrives
    // takes the view to the bottom. A health check is logged after all of them, so once its line
    // is in the page the log stays quiet.
    bool answered = false;
    for (int attempt = 0; attempt < 600 && !answered; ++attempt) {
      answered = tavrin::guitest::httpGetStatus(port, "/health") == 200;
      if (!answered) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(answered) << "the agent did not answer its health check";
    ASSERT_TRUE(gui->waitUntil("[..." + std::string(kLineElements) +
                                   "].some((line) => line.textContent.includes('health check request received'))",
                               60s));
    quiet = true;
  }

  // Scrolls the log area to `where` (a script giving a scroll position) and waits until the line
  // that contains `text` is shown inside the view.
  static bool scrollUntilShown(const std::string& where, const std::string& text) {
    gui->eval("document.getElementById('logOutput').scrollTop = " + where + "; 'ok'");
    return gui->waitUntil("[..." + std::string(kLineElements) +
                              "].some((line) => { const box = line.getBoundingClientRect();"
                              " const view = document.getElementById('logOutput').getBoundingClientRect();"
                              " return line.textContent.includes(" +
                              text + ") && box.top >= view.top && box.bottom <= view.bottom; })",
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
  static inline int port = 0;
  static inline bool quiet = false;  // the agent's start-up lines are all in the page
  static inline std::string linesFile;
  static inline std::vector<std::string> burstText;
};

TEST_F(GuiLines, ABurstBeforeReadyArrivesCompleteAndInOrderAndShowsItsEnd) {
  const auto tail = gui->eval(
      "(() => { const log = document.getElementById('logOutput'); const lines = " + std::string(kLineElements) +
      ";"
      " return JSON.stringify([log.scrollTop + log.clientHeight >= log.scrollHeight - 1, [...lines].some((line) =>"
      "   line.textContent.endsWith('\\tburst " +
      std::to_string(kBurst - 1) + "\\n')), lines.length < 2000]); })()");
  EXPECT_EQ(tail, "[true,true,true]")
      << "scrolled to the bottom, last line shown, only lines near the view as elements";
  screenshot("lines-100000-bottom");

  // Every line, in order: the whole log selected, as a copy would take it.
  const auto check = gui->eval(
      "(() => { getSelection().selectAllChildren(document.getElementById('logOutput'));"
      " const lines = window.__tavrinConsole.selectedText().split('\\n'); getSelection().removeAllRanges();"
      " for (let i = 0; i < " +
      std::to_string(kBurst) +
      "; ++i) {"
      "   const line = lines[" +
      std::to_string(kFirstBurstLine) +
      " + i];"
      "   if (!line.endsWith('\\tburst ' + i)) return 'line ' + i + ': ' + line; }"
      " return lines[0].endsWith('\\tmarkup <b>bold</b> & \"quoted\" \\'single\\'') ? 'ok' : 'first: ' + lines[0]; "
      "})()");
  EXPECT_EQ(check, "ok");
}

TEST_F(GuiLines, ScrollingBackShowsTheFirstLineWithLevelsColoursAndMarkupAsWritten) {
  ASSERT_TRUE(scrollUntilShown("0", "'markup <b>bold</b>'")) << "the first line did not come back";
  const auto blocks =
      gui->eval("JSON.stringify([..." + std::string(kLineElements) +
                "].slice(0, 6).map(b =>"
                " [b.textContent.split('\\t').slice(1).join('\\t'), [...b.querySelectorAll('span')].map(s => "
                "s.getAttribute('style')), b.querySelectorAll('b').length,"
                " getComputedStyle(b).marginBottom, getComputedStyle(b).paddingLeft, getComputedStyle(b).fontSize]))");
  ASSERT_TRUE(blocks.has_value());
  EXPECT_EQ(*blocks,
            "[[\"INFO\\tmarkup <b>bold</b> & \\\"quoted\\\" "
            "'single'\\n\",[\"color:rgb(0,187,0)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"WARN\\ta warning\\n\",[\"color:rgb(187,187,0)\"],0,\"4px\",\"4px\",\"14px\"],"
            "[\"ERROR\\tan error \xEF\xBF\xBD\\t{\\\"bad\\\": "
            "\\\"x\\\\ufffdy\\\"}\\n\",[\"color:rgb(187,0,0)\"],0,\"4px\",\"4px\",\"14px\"],"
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
  ASSERT_EQ(gui->eval("(() => { const line = [..." + std::string(kLineElements) +
                      "].find((l) => l.textContent.endsWith('\\tburst 2\\n'));"
                      " getSelection().collapse(line.firstChild, 5); return 'ok'; })()"),
            "ok");
  ASSERT_TRUE(scrollUntilShown("document.getElementById('logOutput').scrollHeight / 2", "'\\tburst '"));
  // The focus goes to the first line shown past the middle, 3 characters in.
  const auto focus = gui->eval(
      "(() => { const view = document.getElementById('logOutput').getBoundingClientRect();"
      " const line = [..." +
      std::string(kLineElements) +
      "].find((l) => l.getBoundingClientRect().top >= view.top"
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
  const auto start = gui->eval("(() => { const line = [..." + std::string(kLineElements) +
                               "].find((l) => l.textContent.endsWith('\\tburst 2\\n'));"
                               " const box = line.getBoundingClientRect(); return Math.round(box.left + 1) + ' ' + "
                               "Math.round(box.top + box.height / 2); })()");
  ASSERT_TRUE(start.has_value());
  const std::string geometry =
      run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' getwindowgeometry --shell");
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
