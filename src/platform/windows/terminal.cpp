#include "platform/terminal.hpp"

#include "windows_headers.hpp"

namespace tavrin::platform {

// A console shows escapes only with virtual-terminal processing on, and reads the lines' bytes as
// UTF-8 only when told; a pipe or file takes the bytes as they are, and GetConsoleMode fails for it.
void enableColourEscapes() {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) return;
  ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace tavrin::platform
