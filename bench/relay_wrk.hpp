#pragma once
// Runs wrk as a child process and reads its summary.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::bench {

struct WrkResult {
  double requestsPerSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  long errors = 0;    // socket errors, timeouts and non-2xx answers
  long requests = 0;  // completed in the run
  std::string output;
};

struct WrkRun {
  std::string url;
  int connections = 64;
  int threads = 1;
  std::chrono::seconds duration{5};
  std::chrono::seconds timeout{5};
  std::vector<std::string> headers;  // "Name: value"
  std::string luaScript;             // script text; empty: plain GET
};

// nullopt when wrk could not be run or printed no rate.
std::optional<WrkResult> runWrk(const WrkRun& run);

// A wrk script that POSTs one fixed JSON body.
std::string postJsonScript(const std::string& json);

// Resident set size, its peak and its anonymous part, of a process in KiB (VmRSS, VmHWM, RssAnon).
struct Memory {
  long rssKiB = 0;
  long peakKiB = 0;
  long anonKiB = 0;  // the anonymous part of the RSS; the rest is mapped files (code, data)
};
Memory processMemory(int pid);

}  // namespace tavrin::bench
