#pragma once
// How both processes of the desktop program report a failure and end.
#include <string>

namespace tavrin::gui {

// "2025/03/07 14:05:09 <text>" on standard error.
void reportDated(const std::string& text);

// Ends the process at once: other threads may still run, so nothing may be torn down under them.
[[noreturn]] void endProcess(int status);

}  // namespace tavrin::gui
