#pragma once
// The memory of a process and all of its descendants, as PSS from /proc.
#include <string>

namespace tavrin::bench {

struct Memory {
  double totalMiB = 0;
  std::string parts;  // " name=NMiB" per process
};

// Summed over `root` and every process below it; TAVRIN_GUI_BENCH_DETAIL prints each one's rollup.
Memory measureTree(int root);

}  // namespace tavrin::bench
