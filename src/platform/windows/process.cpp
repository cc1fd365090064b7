// Children are started by CreateProcessW with the list of handles they inherit
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST): a handle that is inheritable but not listed, made by a
// library or by another thread meanwhile, never reaches them. The given descriptors are copied
// as inheritable handles for the start and closed after it; 0, 1 and 2 become the child's
// standard input, output and error, and one not given is none.
#include "platform/process.hpp"

#include <io.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>

#include "platform/wide_text.hpp"
#include "windows_headers.hpp"

namespace tavrin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A descriptor's handle: the C runtime's descriptor, else a socket's own handle.
HANDLE handleOf(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle != INVALID_HANDLE_VALUE) return handle;
  return reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd));
}

// Inheritable copies of the handles the child gets, closed when the start is over.
class ChildHandles {
 public:
  ChildHandles() = default;
  ~ChildHandles() {
    for (HANDLE copy : copies_) ::CloseHandle(copy);
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;

  // False, with the system's error, when a descriptor has no handle to copy or names a number
  // above the standard streams: Windows gives a child no numbered descriptors.
  bool give(const std::vector<ChildDescriptor>& given, DWORD& error) {
    for (const auto& d : given) {
      if (d.as < 0 || d.as > 2) {
        error = ERROR_INVALID_PARAMETER;
        return false;
      }
      HANDLE copy = nullptr;
      if (d.from == kNullDevice) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        copy = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                             OPEN_EXISTING, 0, nullptr);
        if (copy == INVALID_HANDLE_VALUE) copy = nullptr;
      } else if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(d.from), ::GetCurrentProcess(), &copy, 0, TRUE,
                                    DUPLICATE_SAME_ACCESS)) {
        copy = nullptr;
      }
      if (copy == nullptr) {
        error = ::GetLastError();
        return false;
      }
      copies_.push_back(copy);
      standard_.at(static_cast<std::size_t>(d.as)) = copy;
    }
    return true;
  }

  HANDLE standard(int number) const { return standard_.at(static_cast<std::size_t>(number)); }
  std::vector<HANDLE>& copies() { return copies_; }

 private:
  std::vector<HANDLE> copies_;
  std::array<HANDLE, 3> standard_{};
};

// The attribute list that limits inheritance to the given handles.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE>& handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    ready_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ready_ ? list_ : nullptr; }

 private:
  std::vector<HANDLE>& handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

// One argument as the C runtime's parser reads it back: quoted when it holds a space, a tab or
// a quote, or is empty; backslashes doubled only where a quote follows them.
void appendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// NAME=VALUE entries, each ended by a null, and the block by one more.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const auto& entry : entries) {
    block += wideText(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// The end of a child known to have ended; its handle is closed, as waitpid reaps a child.
ProcessEnd reaped(HANDLE process, bool killed) {
  DWORD code = 0;
  const bool known = ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  if (killed) return {false, SIGTERM};
  return known ? ProcessEnd{true, static_cast<int>(code)} : ProcessEnd{};
}

}  // namespace

ProcessId startProcess(const ProcessStart& start, int& error) {
  DWORD failure = ERROR_SUCCESS;
  ChildHandles handles;
  if (!handles.give(start.descriptors, failure)) {
    error = static_cast<int>(failure);
    return kNoProcess;
  }
  std::sort(handles.copies().begin(), handles.copies().end());
  HandleListAttribute attribute(handles.copies());
  const bool inherits = !handles.copies().empty();
  if (inherits && attribute.list() == nullptr) {
    error = static_cast<int>(::GetLastError());
    return kNoProcess;
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = handles.standard(0);
  info.StartupInfo.hStdOutput = handles.standard(1);
  info.StartupInfo.hStdError = handles.standard(2);
  info.lpAttributeList = inherits ? attribute.list() : nullptr;

  std::wstring commandLine;
  for (const auto& argument : start.arguments) appendArgument(commandLine, wideText(argument));
  std::wstring environment = environmentBlock(start.environment);
  const std::wstring program = wideText(start.program);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, inherits ? TRUE : FALSE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(), nullptr,
                        &info.StartupInfo, &started)) {
    error = static_cast<int>(::GetLastError());
    return kNoProcess;
  }
  ::CloseHandle(started.hThread);
  return reinterpret_cast<ProcessId>(started.hProcess);
}

std::optional<ProcessEnd> waitForProcess(ProcessId child, Clock::time_point deadline) {
  const auto process = reinterpret_cast<HANDLE>(child);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1)));
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  if (waited != WAIT_OBJECT_0) return ProcessEnd{};  // not a process handle, or already waited for
  return reaped(process, false);
}

// Windows has no request to end that a program without a window must heed: the child is
// ended at once, and told as ended by SIGTERM, as a child that heeds the request is on Linux.
ProcessEnd endProcess(ProcessId child, Clock::time_point deadline) {
  const auto process = reinterpret_cast<HANDLE>(child);
  if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return reaped(process, false);
  const bool killed = ::TerminateProcess(process, ERROR_PROCESS_ABORTED) != 0;
  ::WaitForSingleObject(process, INFINITE);
  return reaped(process, killed);
}

}  // namespace tavrin::platform
