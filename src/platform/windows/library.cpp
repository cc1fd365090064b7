#include "platform/library.hpp"

#include "windows_headers.hpp"

#include <cstdint>

#include "platform/error_words.hpp"
#include "platform/wide_text.hpp"

namespace tavrin::platform {

// Searched for in the program's folder and the system's, never in the current folder, so that a
// file planted where the program is started from cannot stand in for the library.
void* openLibrary(const std::string& name, std::string& why) {
  HMODULE library = ::LoadLibraryExW(wideText(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) why = errorWords(static_cast<int>(::GetLastError()));
  return library;
}

void* librarySymbol(void* library, const char* symbol) {
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), symbol);
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address));
}

}  // namespace tavrin::platform
