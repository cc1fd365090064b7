#include "platform/environment.hpp"

#include "windows_headers.hpp"

#include <cstdlib>

#include "platform/wide_text.hpp"

namespace tavrin::platform {

std::optional<std::string> environmentValue(const std::string& name) {
  const std::wstring wideName = wideText(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return utf8Text(value);
    }
    value.resize(length);  // the size needed, its terminating null included
  }
}

// Entries whose name starts with '=' are the command shell's per-drive folders, not variables.
std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    if (entry[0] != L'=') entries.push_back(utf8Text(entry));
  ::FreeEnvironmentStringsW(block);
  return entries;
}

// The C runtime holds a lock over its environment for every read and write (and updates the
// process's own block with it), so a write here is safe while other threads read; it is made
// whether they run or not. Windows counts the loader's own worker threads as the process's, so
// no thread count could tell whether this program has started any. An empty value removes the
// variable: the C runtime keeps no empty ones.
bool setEnvironmentBeforeThreads(const std::string& name, const std::string& value, bool keep) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  if (keep && environmentValue(name)) return true;
  return ::_wputenv_s(wideText(name).c_str(), wideText(value).c_str()) == 0;
}

}  // namespace tavrin::platform
