// Child processes: started with exactly the descriptors they are given, waited for, and ended.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

// A started child: its process id here, a handle to the process on Windows.
using ProcessId = std::intptr_t;
inline constexpr ProcessId kNoProcess = -1;

// A parent's descriptor that the child gets under the number `as`. kNullDevice in `from` gives
// the child the null device there instead.
struct ChildDescriptor {
  int from;
  int as;
};
inline constexpr int kNullDevice = -1;

struct ProcessStart {
  std::string program;                       // the program's path
  std::vector<std::string> arguments;        // its argument list, its own name first
  std::vector<std::string> environment;      // NAME=VALUE entries, the child's whole environment
  std::vector<ChildDescriptor> descriptors;  // the child's only descriptors
};

// How a child ended: its exit status, or the signal that ended it.
struct ProcessEnd {
  bool exited = false;
  int status = 0;  // the exit status when exited, else the signal's number
};

// Starts the child. None of the parent's descriptors reach it but those given, whether they are
// close-on-exec or not. kNoProcess, with the system's error number in error, when it cannot start.
ProcessId startProcess(const ProcessStart& start, int& error);

// Waits for the child to end until deadline; nullopt while it still runs then.
std::optional<ProcessEnd> waitForProcess(ProcessId child, std::chrono::steady_clock::time_point deadline);

// Asks the child to end, and kills it once deadline has passed; waits for its end either way.
ProcessEnd endProcess(ProcessId child, std::chrono::steady_clock::time_point deadline);

}  // namespace tavrin::platform
