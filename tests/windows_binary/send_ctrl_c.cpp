// send_ctrl_c FOLDER PROGRAM [ARGS...]: starts PROGRAM in this console with this program's standard
// streams, and sends Ctrl+C to the console each time the file FOLDER\ctrl-c appears, as the
// console does when its user presses the keys: the event goes to every process of the console,
// and this one stays. PROGRAM shares this process group, since a new group would start with
// Ctrl+C ignored.
//
// The file is deleted once the event has been sent, so its absence tells the test that the event
// went out. Exits with PROGRAM's exit status once PROGRAM has ended; 125 when it cannot start it.
// PROGRAM is ended with this program, so that a test that kills it leaves nothing running.
//
// Tests on Linux drive it under wine: the file is made through wine's Z: drive.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace {

using namespace tavrin;

// A console event reaches every process of the console, this one included: it stays.
BOOL WINAPI stayOnControlEvent(DWORD event) { return event == CTRL_C_EVENT; }

// A program that wine starts from a Unix pipe holds a console handle that leads nowhere: it is
// let go and a console made, which the child shares. The C runtime's standard streams keep the
// handles they were given at start.
bool haveConsole() {
  DWORD attached = 0;
  if (::GetConsoleProcessList(&attached, 1) != 0) return true;
  ::FreeConsole();
  return ::AllocConsole() != 0;
}

// The job's only handle is this process's: when it ends, however it ends, the job ends the child.
void endWithThisProcess(HANDLE child) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  ::AssignProcessToJobObject(job, child);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: send_ctrl_c FOLDER PROGRAM [ARGS...]\n");
    return 125;
  }
  if (!haveConsole()) {
    std::fprintf(stderr, "send_ctrl_c: cannot make a console: error %lu\n", ::GetLastError());
    return 125;
  }
  ::SetConsoleCtrlHandler(stayOnControlEvent, TRUE);

  int error = 0;
  const platform::ProcessId child = platform::startProcess(
      {argv[2], {argv + 2, argv + argc}, platform::environmentEntries(), {{0, 0}, {1, 1}, {2, 2}}}, error);
  if (child == platform::kNoProcess) {
    std::fprintf(stderr, "send_ctrl_c: cannot start %s: error %d\n", argv[2], error);
    return 125;
  }
  endWithThisProcess(reinterpret_cast<HANDLE>(child));
  const std::string ctrlC = std::string(argv[1]) + "\\ctrl-c";
  for (;;) {
    const auto end = platform::waitForProcess(child, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (end) return end->exited ? end->status : 125;
    if (::DeleteFileA(ctrlC.c_str()) && !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      std::fprintf(stderr, "send_ctrl_c: cannot send Ctrl+C: error %lu\n", ::GetLastError());
  }
}
