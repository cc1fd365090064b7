// Measures the desktop program: time from start to the window being shown, and PSS summed over
// the program and its web-view processes 10 s after start with 1,000 lines shown.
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

constexpr double kGoalMiB = 180.0;
constexpr int kLines = 1000;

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

struct Capture : tavrin::utils::Writer {
  std::string lines;
  std::optional<std::string> write(std::string_view line) override {
    lines.append(line);
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto capture = std::make_shared<Capture>();
  const auto logger = tavrin::utils::InitLogger(capture);
  for (int i = 0; i < kLines; ++i) {
    logger.info("request relayed", {tavrin::utils::text("job ID", "bench-job"), tavrin::utils::integer("status", 200)});
  }
  const std::string linesFile = "/tmp/tavrin-gui-bench-lines.txt";
  std::ofstream(linesFile, std::ios::binary) << capture->lines;

  std::printf("desktop program: %d rounds, %d lines each\n", rounds, kLines);
  for (int round = 1; round <= rounds; ++round) {
    const auto start = Clock::now();
    tavrin::guitest::GuiProcess gui({"--port", std::to_string(tavrin::guitest::freeLoopbackPort())},
                                    {"TAVRIN_GUI_TEST_LINES=" + linesFile});
    double shownMs = -1;
    while (Clock::now() - start < 60s) {
      if (gui.command("state", 5s).find("visible=1") != std::string::npos) {
        shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    const bool allShown = gui.waitUntil(
        "document.getElementById('logOutput').children.length >= " + std::to_string(kLines), 30s);
    std::this_thread::sleep_until(start + 10s);
    long totalKiB = 0;
    std::string parts;
    for (const int pid : processTree(gui.pid())) {
      const long kib = pssKiB(pid);
      if (std::getenv("TAVRIN_GUI_BENCH_DETAIL") != nullptr) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::printf("%s:\n%s\n", processName(pid).c_str(),
                    std::string((std::istreambuf_iterator<char>(rollup)), std::istreambuf_iterator<char>()).c_str());
      }
      totalKiB += kib;
      parts.append(" ").append(processName(pid)).append("=").append(std::to_string(kib / 1024)).append("MiB");
    }
    const double totalMiB = static_cast<double>(totalKiB) / 1024.0;
    std::printf("round %d: window shown after %.0f ms; lines shown: %s; PSS 10 s after start %.1f MiB "
                "(goal %.0f MiB, ratio %.2f):%s\n",
                round, shownMs, allShown ? "all" : "NOT ALL", totalMiB, kGoalMiB, totalMiB / kGoalMiB, parts.c_str());
    std::fflush(stdout);
  }
  std::remove(linesFile.c_str());
  return 0;
}
