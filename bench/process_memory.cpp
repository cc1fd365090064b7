/*
 * Takes one snapshot of the parent links in /proc, walks it down from the root, then reads the
 * memory of each process found. A child started after the snapshot is missed, and one that has
 * ended by its turn adds 0. PSS splits a shared page among the processes mapping it, so the sum
 * does not count that page once per process.
 */
#include "process_memory.hpp"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

namespace tavrin::bench {
namespace {

std::map<int, int> parents() {
  std::map<int, int> parentOf;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const int pid = std::atoi(entry->d_name);
    // atoi gives 0 for names such as "self" or "meminfo".
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or ")", so parsing starts after the last one:
    // "12 (a) b) S 7" gives state S and parent 7.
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
  // The list grows while it is walked, so children appended here get their own turn; indexing
  // stays valid when push_back reallocates.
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
  // Also reached when the file cannot be opened.
  return 0;
}

std::string processName(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

Memory measureTree(int root) {
  Memory memory;
  long totalKiB = 0;
  for (const int pid : processTree(root)) {
    const long kib = pssKiB(pid);
    if (std::getenv("TAVRIN_GUI_BENCH_DETAIL") != nullptr) {
      std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::printf("%s:\n%s\n", processName(pid).c_str(),
                  std::string((std::istreambuf_iterator<char>(rollup)), std::istreambuf_iterator<char>()).c_str());
    }
    totalKiB += kib;
    char mib[32];
    std::snprintf(mib, sizeof mib, "=%.1fMiB", static_cast<double>(kib) / 1024.0);
    memory.parts.append(" ").append(processName(pid)).append(mib);
  }
  memory.totalMiB = static_cast<double>(totalKiB) / 1024.0;
  return memory;
}

}  // namespace tavrin::bench
