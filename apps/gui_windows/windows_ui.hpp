#pragma once
// Windows' headers as the desktop program takes them: without the rarely used parts and the min
// and max macros, with the shell's (the tray icon, the command line).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
