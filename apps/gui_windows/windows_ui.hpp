#pragma once
// Windows' headers as the desktop program takes them: the platform layer's, with the shell's (the
// tray icon, the command line).
#include "platform/windows/windows_headers.hpp"
// after windows.h, which it needs
#include <shellapi.h>
