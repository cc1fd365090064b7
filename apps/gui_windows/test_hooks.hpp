#pragma once
// Test builds only: the log control answers a test program's WM_COPYDATA request with its lines
// and their styles, sent back to the asking window as WM_COPYDATA; the main window answers one with
// the resource identifier of the image its tray icon shows.
#include "log_lines.hpp"
#include "windows_ui.hpp"

namespace tavrin::gui {

// The request's dwData; its data is the first line wanted (a std::uint64_t), wParam the window
// that gets the answer.
inline constexpr ULONG_PTR kReadLinesRequest = 0x54524C31;
// The answer's dwData; its data holds "top <index of the first line shown>", then one text line
// per log line from the first wanted, each run as "{foreground,background,flags}text", a colour as
// six hex digits or "-", flags from "bfiu".
inline constexpr ULONG_PTR kReadLinesAnswer = 0x54524C32;

// The request's dwData, with no data; SendMessage returns the tray image's resource identifier.
inline constexpr ULONG_PTR kReadTrayImageRequest = 0x54524931;

LRESULT answerTrayImage(WORD trayImageResource, LPARAM lParam);

LRESULT answerReadLines(HWND control, const LogLines& lines, std::size_t top, WPARAM wParam, LPARAM lParam);

}  // namespace tavrin::gui
