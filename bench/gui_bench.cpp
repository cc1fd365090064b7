// Measures the desktop program under Xvfb:
//  - start: time to the window being shown, and PSS summed over the program and its web-view
//    processes 10 s after start with 1,000 lines shown (each round a fresh program);
//  - growth: in the last round's program, PSS after 100,000 and 500,000 lines, and the time the
//    page takes to add a batch of 100 lines at each size (its script, and its work in the next frame:
//    the placing of the lines and the layout that the scroll to the bottom forces).
// Lines are real logger lines; the growth lines are fed in the page through the same dispatch entry
// point that the native side calls, in tasks of 1,000, as a busy agent's batches arrive.
#include <dirent.h>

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
#include "utils/logger.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavrin::guitest::GuiProcess;

constexpr double kStartGoalMiB = 180.0;
constexpr double kGrowthGoalMiBPer100k = 20.0;
constexpr double kBatchGoalMs = 16.0;
constexpr int kStartLines = 1000;
constexpr int kBatch = 100;
constexpr int kTimedBatches = 40;
constexpr auto kSettle = 10s;

std::map<int, int> parents() {
  std::map<int, int> parentOf;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    parentOf[pid] = parent;
  }
  if (proc != nullptr) closedir(proc);
  return parentOf;
}

std::vector<int> processTree(int root) {
  const auto parentOf = parents();
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parentOf) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// PSS in KiB from /proc/<pid>/smaps_rollup.
long pssKiB(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value;
      return value;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

std::string processName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct Memory {
  double totalMiB = 0;
  std::string parts;  // " name=NMiB" per process
};

Memory measure(const GuiProcess& gui) {
  Memory memory;
  long totalKiB = 0;
  for (const int pid : processTree(gui.pid())) {
    const long kib = pssKiB(pid);
    if (std::getenv("TAVRIN_GUI_BENCH_DETAIL") != nullptr) {
      std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::printf("%s:\n%s\n", processName(pid).c_str(),
                  std::string((std::istreambuf_iterator<char>(rollup)), std::istreambuf_iterator<char>()).c_str());
    }
    totalKiB += kib;
    memory.parts.append(" ").append(processName(pid)).append("=").append(std::to_string(kib / 1024)).append("MiB");
  }
  memory.totalMiB = static_cast<double>(totalKiB) / 1024.0;
  return memory;
}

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

// Feeds lines in the page until it holds `total`, 1,000 per task.
bool feed(GuiProcess& gui, const std::string& templates, int total) {
  gui.eval("(() => { const t = " + templates + "; let n = " + kLineCount + ";"
           " const step = () => { for (let i = 0; i < 1000 && n < " + std::to_string(total) + "; ++i, ++n)"
           "   window.__tavrin.dispatch({name: 'log_line', data: [t[n % t.length].replace('#', n)], sender: ''});"
           " if (n < " + std::to_string(total) + ") setTimeout(step, 0); };"
           " step(); return 'feeding'; })()");
  return gui.waitUntil(std::string(kLineCount) + " >= " + std::to_string(total), 1800s);
}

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

void growth(GuiProcess& gui, const std::string& templates, double startMiB) {
  std::vector<int> sizes{100000, 500000};
  if (const char* given = std::getenv("TAVRIN_GUI_BENCH_SIZES")) {  // "N,N,..." instead, for quick looks
    sizes.clear();
    for (std::istringstream list(given); list.good();) {
      int size = 0;
      list >> size;
      list.ignore(1);
      if (size > 0) sizes.push_back(size);
    }
  }
  for (const int total : sizes) {
    const auto fedStart = Clock::now();
    if (!feed(gui, templates, total)) {
      std::printf("%d lines: NOT ALL SHOWN (%s)\n", total, gui.eval(std::string("String(") + kLineCount + ")")->c_str());
      return;
    }
    const double fedS = std::chrono::duration<double>(Clock::now() - fedStart).count();
    std::this_thread::sleep_for(kSettle);
    const Memory memory = measure(gui);
    const BatchTimes times = timeBatches(gui, templates);
    const double per100k = (memory.totalMiB - startMiB) / (total / 100000.0);
    std::printf("%d lines (fed in %.1f s): PSS %.1f MiB, +%.1f MiB per 100,000 lines (goal %.0f, ratio %.2f):%s\n",
                total, fedS, memory.totalMiB, per100k, kGrowthGoalMiBPer100k, per100k / kGrowthGoalMiBPer100k,
                memory.parts.c_str());
    std::printf("%d lines: a batch of %d lines takes %.2f ms median, %.2f ms p90, %.2f ms max "
                "(goal %.0f ms, median ratio %.2f)\n",
                total, kBatch, times.medianMs, times.p90Ms, times.maxMs, kBatchGoalMs, times.medianMs / kBatchGoalMs);
    std::fflush(stdout);
  }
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

  std::printf("desktop program: %d rounds, %d lines each\n", rounds, kStartLines);
  for (int round = 1; round <= rounds; ++round) {
    const auto start = Clock::now();
    GuiProcess gui({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())},
                   {"TAVRIN_GUI_TEST_LINES=" + linesFile});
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
    const Memory memory = measure(gui);
    std::printf("round %d: window shown after %.0f ms; lines shown: %s; PSS 10 s after start %.1f MiB "
                "(goal %.0f MiB, ratio %.2f):%s\n",
                round, shownMs, allShown ? "all" : "NOT ALL", memory.totalMiB, kStartGoalMiB,
                memory.totalMiB / kStartGoalMiB, memory.parts.c_str());
    std::fflush(stdout);
    if (round == rounds && withGrowth) growth(gui, templates, memory.totalMiB);
  }
  std::remove(linesFile.c_str());
  return 0;
}
