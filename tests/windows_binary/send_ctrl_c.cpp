// send_ctrl_c FOLDER COMMAND_LINE: starts the program that COMMAND_LINE (one argument, quoted as
// Windows quotes) names, in this console with this program's standard handles, and sends Ctrl+C
// to the console each time the file FOLDER\ctrl-c appears, as the console does when its user
// presses the keys: the event goes to every process of the console, and this one stays. The
// program shares this process group, since a new group would start with Ctrl+C ignored.
//
// The file is deleted once the event has been sent, so its absence tells the test that the event
// went out. Exits with the program's exit status once it has ended; 125 when it cannot start it.
// The program is ended with this one, so that a test that kills this one leaves nothing running.
//
// Tests on Linux drive it under wine: the file is made through wine's Z: drive.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A console event reaches every process of the console, this one included: it stays.
BOOL WINAPI stayOnControlEvent(DWORD event) { return event == CTRL_C_EVENT; }

// A program that wine starts from a Unix pipe holds a console handle that leads nowhere: it is
// let go and a console made, which the child shares.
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: send_ctrl_c FOLDER COMMAND_LINE\n");
    return 125;
  }
  // Taken before a console is made: making one points the standard handles at it.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!haveConsole()) {
    std::fprintf(stderr, "send_ctrl_c: cannot make a console: error %lu\n", ::GetLastError());
    return 125;
  }
  ::SetConsoleCtrlHandler(stayOnControlEvent, TRUE);

  std::string commandLine = argv[2];
  PROCESS_INFORMATION child{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "send_ctrl_c: cannot start %s: error %lu\n", argv[2], ::GetLastError());
    return 125;
  }
  ::CloseHandle(child.hThread);
  endWithThisProcess(child.hProcess);
  const std::string ctrlC = std::string(argv[1]) + "\\ctrl-c";
  while (::WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
    if (::DeleteFileA(ctrlC.c_str()) && !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      std::fprintf(stderr, "send_ctrl_c: cannot send Ctrl+C: error %lu\n", ::GetLastError());
  }
  DWORD status = 125;
  ::GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
