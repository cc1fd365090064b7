/*
 * Builds a wrk command line, runs it to its end and picks the figures out of the text it prints.
 * The parsing rests on one helper that finds a label and reads the number after it; the total
 * request count, which stands before its label, is searched backwards instead. A run without a
 * rate line counts as failed, while other figures that are missing become 0. Memory figures are
 * read separately, from /proc.
 */
#include "relay_wrk.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "support/process.hpp"

namespace tavrin::bench {

namespace {

// Brings wrk's changing units to one: 850 us gives 0.85 and 1.2 s gives 1200.
double toMs(double value, std::string_view unit) {
  if (unit == "us") return value / 1000.0;
  if (unit == "s") return value * 1000.0;
  return value;  // ms
}

// The number that follows the first occurrence of label (after blanks), if any.
std::optional<double> numberAfter(std::string_view text, std::string_view label, std::string* unit = nullptr) {
  const auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  // strtod needs a terminated string, which a view into a longer text does not provide, hence the
  // copy.
  const std::string rest(text.substr(at + label.size()));
  char* end = nullptr;
  const double value = std::strtod(rest.c_str(), &end);
  // An end that has not moved means that no number follows the label.
  if (end == rest.c_str()) return std::nullopt;
  if (unit) {
    // Points into rest, so the unit is copied out before returning. "1.23ms" gives 1.23 and the
    // unit "ms".
    const std::string_view after(end);
    const auto stop = after.find_first_not_of("abcdefghijklmnopqrstuvwxyz");
    *unit = std::string(after.substr(0, stop));
  }
  return value;
}

std::optional<double> latencyPercentile(std::string_view output, std::string_view percent) {
  const auto table = output.find("Latency Distribution");
  if (table == std::string_view::npos) return std::nullopt;
  std::string unit;
  // The blank in front keeps "50" from matching the tail of a longer number such as 150%.
  auto value = numberAfter(output.substr(table), std::string(" ") + std::string(percent) + "% ", &unit);
  if (!value) return std::nullopt;
  return toMs(*value, unit);
}

}  // namespace

// The body goes into a quoted Lua string, so quotes and backslashes get a backslash: {"a":1}
// becomes {\"a\":1}. The JSON must hold no raw line break, which such a string cannot contain.
std::string postJsonScript(const std::string& json) {
  std::string quoted;
  for (char c : json) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return "wrk.method = \"POST\"\n"
         "wrk.headers[\"Content-Type\"] = \"application/json\"\n"
         "wrk.body = \"" +
         quoted + "\"\n";
}

std::optional<WrkResult> runWrk(const WrkRun& run) {
  std::vector<std::string> argv = {"/usr/bin/wrk",
                                   "-t",
                                   std::to_string(run.threads),
                                   "-c",
                                   std::to_string(run.connections),
                                   "-d",
                                   std::to_string(run.duration.count()) + "s",
                                   "--timeout",
                                   std::to_string(run.timeout.count()) + "s",
                                   "--latency"};
  for (const auto& h : run.headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  std::string scriptPath;
  if (!run.luaScript.empty()) {
    // mkstemps writes the chosen name over the X's, so this must be a writable array; the 4 is the
    // length of ".lua".
    char name[] = "/tmp/relay-bench-XXXXXX.lua";
    const int fd = ::mkstemps(name, 4);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    scriptPath = name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before wrk is started.
    std::ofstream(scriptPath) << run.luaScript;
    argv.push_back("-s");
    argv.push_back(scriptPath);
  }
  argv.push_back(run.url);

  testing::ChildProcess wrk(argv);
  // Allows for the run, one timeout and a margin: 5 + 5 + 30 = 40 s with the defaults.
  const auto status = wrk.wait(run.duration + run.timeout + std::chrono::seconds(30));
  // Done before the early returns below, so that a failed run leaves no script behind.
  if (!scriptPath.empty()) std::remove(scriptPath.c_str());
  if (!status) return std::nullopt;

  WrkResult result;
  result.output = wrk.stdoutText();
  const auto rate = numberAfter(result.output, "Requests/sec:");
  if (!rate) return std::nullopt;
  result.requestsPerSecond = *rate;
  result.p50Ms = latencyPercentile(result.output, "50").value_or(0);
  result.p99Ms = latencyPercentile(result.output, "99").value_or(0);
  result.errors = static_cast<long>(numberAfter(result.output, "Non-2xx or 3xx responses:").value_or(0));
  const std::string_view output(result.output);
  if (const auto at = output.find(" requests in "); at != std::string_view::npos) {
    // Goes back from the label to the blank or line break before the count: "  12345 requests in
    // 5.00s" gives 12345.
    const auto start = output.find_last_of(" \n", at - 1) + 1;
    result.requests = std::atol(std::string(output.substr(start, at - start)).c_str());
  }
  if (const auto at = output.find("Socket errors:"); at != std::string_view::npos) {
    // Keeps the label search within this one line: "read " also occurs in "Thread Stats". A line
    // with connect 0, read 3, write 0, timeout 2 adds 5.
    const auto line = output.substr(at, output.find('\n', at) - at);
    for (const auto* label : {"connect ", "read ", "write ", "timeout "})
      result.errors += static_cast<long>(numberAfter(line, label).value_or(0));
  }
  return result;
}

// A status file that cannot be opened, as for a process that is gone, leaves all three figures at
// 0.
Memory processMemory(int pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A new stream for each line, so a line whose value is not a number does not spoil the reading
    // of the next.
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") memory.rssKiB = value;
    if (key == "VmHWM:") memory.peakKiB = value;
    if (key == "RssAnon:") memory.anonKiB = value;
  }
  return memory;
}

}  // namespace tavrin::bench
