// send_ctrl_c FOLDER PROGRAM [ARGS...]: starts PROGRAM in this console with this program's standard
// handles, and sends Ctrl+C to the console each time the file FOLDER\ctrl-c appears, as the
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

#include <cstdio>
#include <string>

namespace {

// A console event reaches every process of the console, this one included: it stays.
BOOL WINAPI stayOnControlEvent(DWORD event) { return event == CTRL_C_EVENT; }

// Windows' quoting for one argument of a command line (CommandLineToArgvW's rules).
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Deletes the file when it exists; true when it did.
bool takeFile(const std::wstring& path) { return ::DeleteFileW(path.c_str()) != 0; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: send_ctrl_c FOLDER PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::wstring folder = argv[1];
  // Taken before a console is made: making one points the standard handles at it.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // A program that wine starts from a Unix pipe holds a console handle that leads nowhere: it is
  // let go and a console made, which the child shares.
  DWORD attached = 0;
  if (::GetConsoleProcessList(&attached, 1) == 0) {
    ::FreeConsole();
    if (!::AllocConsole()) {
      std::fprintf(stderr, "send_ctrl_c: cannot make a console: error %lu\n", ::GetLastError());
      return 125;
    }
  }
  ::SetConsoleCtrlHandler(stayOnControlEvent, TRUE);

  std::wstring commandLine;
  for (int i = 2; i < argc; ++i) commandLine += (i > 2 ? L" " : L"") + quoted(argv[i]);
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(argv[2], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    std::fprintf(stderr, "send_ctrl_c: cannot start the program: error %lu\n", ::GetLastError());
    return 125;
  }
  // The job's only handle is this process's: when it ends, however it ends, the job ends PROGRAM.
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  if (job) ::AssignProcessToJobObject(job, child.hProcess);
  ::CloseHandle(child.hThread);
  const std::wstring ctrlC = folder + L"\\ctrl-c";
  while (::WaitForSingleObject(child.hProcess, 20) == WAIT_TIMEOUT) {
    if (takeFile(ctrlC) && !::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
      std::fprintf(stderr, "send_ctrl_c: cannot send Ctrl+C: error %lu\n", ::GetLastError());
  }
  DWORD status = 125;
  ::GetExitCodeProcess(child.hProcess, &status);
  ::CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
