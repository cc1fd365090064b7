// Measures the desktop program under Xvfb, as the program and all of its child processes:
//  - start: time to the window being shown, and PSS 10 s after start with 1,000 lines shown (each
//    round a fresh program);
//  - in the last round's program: PSS 15 s after the window is closed (hidden); the growth per
//    100,000 lines while hidden; the time from Show to the window showing every line with the
//    newest in view (and a screenshot then); the growth per 100,000 lines while visible; the time
//    the page takes to add a batch of 100 lines; and a second start's exit status and time.
// Lines are real: the agent's own line for each of 100,000 health requests on one connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_process.hpp"
#include "process_memory.hpp"
#include "tray_host.hpp"
#include "utils/logger.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin::bench::measureTree;
using tavrin::bench::Memory;
using tavrin::guitest::GuiProcess;

constexpr double kStartGoalMiB = 180.0;
constexpr double kHiddenGoalMiB = 45.0;
constexpr double kHiddenGrowthGoalMiB = 15.0;  // per 100,000 lines
constexpr double kVisibleGrowthGoalMiB = 20.0;
constexpr double kShowGoalMs = 1500.0;
constexpr double kSecondStartGoalMs = 2000.0;
constexpr int kGrowthLines = 100000;
constexpr auto kHiddenSettle = 15s;
constexpr double kBatchGoalMs = 16.0;
constexpr int kStartLines = 1000;
constexpr int kBatch = 100;
constexpr int kTimedBatches = 40;
constexpr auto kSettle = 10s;

struct Capture : tavrin::utils::Writer {
  std::string lines;
  std::optional<std::string> write(std::string_view line) override {
    lines.append(line);
    return std::nullopt;
  }
};

// A JSON string literal of the text (escape bytes and all).
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out.append(escaped);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// What a busy agent logs: health checks and a job's lines, about 100 bytes each. "#" in a line
// becomes the line's number.
std::string lineTemplatesJson() {
  auto capture = std::make_shared<Capture>();
  const auto logger = tavrin::utils::InitLogger(capture);
  const auto job = logger.with({tavrin::utils::text("job ID", "0f6c2a1e-bench")});
  logger.info("health check request received");
  job.info("request relayed", {tavrin::utils::text("request ID", "#"), tavrin::utils::integer("status", 200)});
  job.warn("target answered", {tavrin::utils::text("request ID", "#"), tavrin::utils::integer("status code", 404)});
  job.error("target request failed",
            {tavrin::utils::text("request ID", "#"), tavrin::utils::error(std::string("connection refused"))});
  std::string json = "[";
  std::string_view rest = capture->lines;
  while (!rest.empty()) {
    const auto end = rest.find('\n') + 1;
    if (json.size() > 1) json.push_back(',');
    json.append(jsonString(rest.substr(0, end)));
    rest.remove_prefix(end);
  }
  return json + "]";
}

constexpr const char* kLineCount =
    "(window.__tavrinConsole ? window.__tavrinConsole.lineCount()"
    " : document.getElementById('logOutput').children.length)";

struct BatchTimes {
  double medianMs = -1;
  double p90Ms = -1;
  double maxMs = -1;
};

// Adds timed batches of 100 lines, each in a task of its own with a frame's time between them.
BatchTimes timeBatches(GuiProcess& gui, const std::string& templates) {
  // The page places a batch in the next frame: its time there is from that frame's first callback to
  // one after the page's, with any layout left forced.
  const std::string timing =
      "window.__benchTimes = null; (async () => { const times = [];"
      " const log = document.getElementById('logOutput');"
      " for (let b = 0; b < batches; ++b) {"
      "   await new Promise((r) => setTimeout(r, 20));"
      "   let frameStart = 0; requestAnimationFrame(() => { frameStart = performance.now(); });"
      "   const start = performance.now();"
      "   for (let i = 0; i < size; ++i) {"
      "     const line = t[i % t.length].replace('#', 'timed-' + b + '-' + i);"
      "     window.__tavrin.dispatch({name: 'log_line', data: [line], sender: ''});"
      "   }"
      "   await null; const scriptMs = performance.now() - start;"
      "   const frameMs = await new Promise((r) => requestAnimationFrame(() => {"
      "     void log.scrollHeight; r(performance.now() - frameStart); }));"
      "   times.push(scriptMs + frameMs); }"
      " window.__benchTimes = times.sort((a, b) => a - b); })(); 'timing'";
  gui.eval("{ const t = " + templates + ", batches = " + std::to_string(kTimedBatches) +
           ", size = " + std::to_string(kBatch) + "; " + timing + " }");
  BatchTimes result;
  if (!gui.waitUntil("window.__benchTimes !== null", 300s)) return result;
  const auto read = [&gui](const std::string& at) {
    return std::atof(gui.eval("String(window.__benchTimes[" + at + "])").value_or("-1").c_str());
  };
  result.medianMs = read(std::to_string(kTimedBatches / 2));
  result.p90Ms = read(std::to_string(kTimedBatches * 9 / 10));
  result.maxMs = read(std::to_string(kTimedBatches - 1));
  return result;
}

// `count` health requests on one kept-alive connection; each makes the agent log one line.
bool healthRequests(int port, int count) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string pending;
  char buffer[4096];
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    // One answer: its head, then as many body bytes as it says.
    while (ok) {
      const auto headEnd = pending.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const auto at = pending.find("Content-Length: ");
        const std::size_t body =
            at != std::string::npos && at < headEnd ? std::strtoul(pending.c_str() + at + 16, nullptr, 10) : 0;
        if (pending.size() >= headEnd + 4 + body) {
          pending.erase(0, headEnd + 4 + body);
          break;
        }
      }
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      ok = got > 0;
      if (ok) pending.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(fd);
  return ok;
}

int lineCount(GuiProcess& gui) {
  return std::atoi(gui.eval(std::string("String(") + kLineCount + ")").value_or("-1").c_str());
}

bool visible(GuiProcess& gui) { return gui.command("state", 5s).find("visible=1") != std::string::npos; }

// The window hidden, lines while hidden, Show, lines while visible, then a second start.
void atRest(GuiProcess& gui, int port, const std::string& templates, const std::string& artefacts) {
  const int shownLines = lineCount(gui);
  gui.command("close");
  const auto closed = Clock::now();
  while (visible(gui) && Clock::now() - closed < 10s) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_until(closed + kHiddenSettle);
  const Memory hidden = measureTree(gui.pid());
  std::printf("hidden, %.0f s after close: PSS %.1f MiB (goal %.0f MiB, ratio %.2f):%s\n",
              std::chrono::duration<double>(kHiddenSettle).count(), hidden.totalMiB, kHiddenGoalMiB,
              hidden.totalMiB / kHiddenGoalMiB, hidden.parts.c_str());
  std::fflush(stdout);

  if (!healthRequests(port, kGrowthLines)) std::printf("hidden: the health requests FAILED\n");
  std::this_thread::sleep_for(kSettle);
  const Memory hiddenGrown = measureTree(gui.pid());
  const double hiddenGrowth = hiddenGrown.totalMiB - hidden.totalMiB;
  std::printf("hidden: +%.1f MiB per 100,000 lines (goal %.0f, ratio %.2f):%s\n", hiddenGrowth, kHiddenGrowthGoalMiB,
              hiddenGrowth / kHiddenGrowthGoalMiB, hiddenGrown.parts.c_str());
  std::fflush(stdout);

  // Show: the window shown, every line in the page, the newest in view.
  const int total = shownLines + kGrowthLines;
  const std::string shown = std::string(kLineCount) + " >= " + std::to_string(total) +
                            " && (() => { const log = document.getElementById('logOutput');"
                            " return log.scrollTop + log.clientHeight >= log.scrollHeight - 1; })()";
  const auto showAt = Clock::now();
  gui.command("show");
  double showMs = -1;
  double visibleMs = -1;
  while (Clock::now() - showAt < 60s) {
    if (visibleMs < 0 && visible(gui))
      visibleMs = std::chrono::duration<double, std::milli>(Clock::now() - showAt).count();
    if (visibleMs >= 0 && gui.eval("String(Boolean(" + shown + "))") == "true") {
      showMs = std::chrono::duration<double, std::milli>(Clock::now() - showAt).count();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::printf(
      "Show after %d lines: every line shown, the newest in view, after %.0f ms (goal %.0f ms, ratio %.2f); "
      "the window visible after %.0f ms\n",
      kGrowthLines, showMs, kShowGoalMs, showMs / kShowGoalMs, visibleMs);
  // At once, and once the page has had time to paint.
  for (const std::string_view when : {"", "-1s"}) {
    if (!when.empty()) std::this_thread::sleep_for(1s);
    const std::string screenshot = artefacts + "/show-after-100000-lines" + std::string(when) + ".png";
    std::system(("import -window root '" + screenshot + "' 2>/dev/null").c_str());
    std::printf("screenshot: %s\n", screenshot.c_str());
  }
  std::fflush(stdout);

  std::this_thread::sleep_for(kSettle);
  const Memory visibleBefore = measureTree(gui.pid());
  if (!healthRequests(port, kGrowthLines)) std::printf("visible: the health requests FAILED\n");
  gui.waitUntil(std::string(kLineCount) + " >= " + std::to_string(total + kGrowthLines), 300s);
  std::this_thread::sleep_for(kSettle);
  const Memory visibleGrown = measureTree(gui.pid());
  const double visibleGrowth = visibleGrown.totalMiB - visibleBefore.totalMiB;
  std::printf("visible: +%.1f MiB per 100,000 lines (goal %.0f, ratio %.2f), from %.1f MiB:%s\nto %.1f MiB:%s\n",
              visibleGrowth, kVisibleGrowthGoalMiB, visibleGrowth / kVisibleGrowthGoalMiB, visibleBefore.totalMiB,
              visibleBefore.parts.c_str(), visibleGrown.totalMiB, visibleGrown.parts.c_str());
  const BatchTimes times = timeBatches(gui, templates);
  std::printf(
      "%d lines: a batch of %d lines takes %.2f ms median, %.2f ms p90, %.2f ms max "
      "(goal %.0f ms, median ratio %.2f)\n",
      lineCount(gui), kBatch, times.medianMs, times.p90Ms, times.maxMs, kBatchGoalMs, times.medianMs / kBatchGoalMs);
  std::fflush(stdout);

  // A second start, with another port: the first instance shows its window, the second ends.
  gui.command("close");
  while (visible(gui)) std::this_thread::sleep_for(50ms);
  const auto secondAt = Clock::now();
  GuiProcess second({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())});
  const std::optional<int> status = second.waitExit(30s);
  const double secondMs = std::chrono::duration<double, std::milli>(Clock::now() - secondAt).count();
  while (!visible(gui) && Clock::now() - secondAt < 30s) std::this_thread::sleep_for(20ms);
  const double windowMs = std::chrono::duration<double, std::milli>(Clock::now() - secondAt).count();
  const std::string windows =
      tavrin::guitest::run("xdotool search --onlyvisible --name '^Tavrin Local Agent$' | wc -l");
  std::printf(
      "second start: status %d after %.0f ms (goal 0 within %.0f ms, ratio %.2f); the first's window shown "
      "after %.0f ms; windows shown: %d\n",
      status.value_or(-1), secondMs, kSecondStartGoalMs, secondMs / kSecondStartGoalMs, windowMs,
      std::atoi(windows.c_str()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const bool withGrowth = argc <= 2 || std::string(argv[2]) != "start-only";
  auto capture = std::make_shared<Capture>();
  const auto logger = tavrin::utils::InitLogger(capture);
  for (int i = 0; i < kStartLines; ++i) {
    logger.info("request relayed", {tavrin::utils::text("job ID", "bench-job"), tavrin::utils::integer("status", 200)});
  }
  const std::string linesFile = "/tmp/tavrin-gui-bench-lines.txt";
  std::ofstream(linesFile, std::ios::binary) << capture->lines;
  const std::string templates = lineTemplatesJson();

  // A status-notifier host, so that closing the window hides it as on a desktop with a tray.
  tavrin::guitest::TrayHost host;
  if (!host.start()) std::printf("no tray host: closing the window will minimise it\n");
  const char* artefactsGiven = std::getenv("TAVRIN_GUI_ARTEFACTS");
  const std::string artefacts = artefactsGiven != nullptr ? artefactsGiven : "/tmp";

  std::printf("desktop program: %d rounds, %d lines each\n", rounds, kStartLines);
  for (int round = 1; round <= rounds; ++round) {
    const auto start = Clock::now();
    const int port = tavrin::guitest::freeLoopbackPort();
    GuiProcess gui({"--port", std::to_string(port)}, {"TAVRIN_GUI_TEST_LINES=" + linesFile});
    double shownMs = -1;
    while (Clock::now() - start < 60s) {
      if (gui.command("state", 5s).find("visible=1") != std::string::npos) {
        shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    const bool allShown = gui.waitUntil(std::string(kLineCount) + " >= " + std::to_string(kStartLines), 30s);
    std::this_thread::sleep_until(start + 10s);
    const Memory memory = measureTree(gui.pid());
    std::printf(
        "round %d: window shown after %.0f ms; lines shown: %s; PSS 10 s after start %.1f MiB "
        "(goal %.0f MiB, ratio %.2f):%s\n",
        round, shownMs, allShown ? "all" : "NOT ALL", memory.totalMiB, kStartGoalMiB, memory.totalMiB / kStartGoalMiB,
        memory.parts.c_str());
    std::fflush(stdout);
    if (round == rounds && withGrowth) atRest(gui, port, templates, artefacts);
  }
  std::remove(linesFile.c_str());
  return 0;
}
