#pragma once
// The program's window: the log control in a frame titled "Tavrin Local Agent", its tray icon
// and menu, and what the system asks of a running program (log-off, shut-down, DPI changes).
#include <functional>

#include "log_lines.hpp"
#include "windows_ui.hpp"

namespace tavrin::gui {

inline constexpr wchar_t kMainWindowClass[] = L"TavrinLocalAgentWindow";
// The tray menu's items, as WM_COMMAND identifiers; a second start of the program sends the
// first one kShowCommand. Not IDOK (1) or IDCANCEL (2), which Enter and Escape send.
inline constexpr WORD kShowCommand = 101;
inline constexpr WORD kQuitCommand = 102;
// Posted to the window by any thread: the program ends with the status in wParam once the tray
// icon is gone.
inline constexpr UINT kEndProgramMessage = WM_APP + 2;
// The application icon's resource identifier, and the tray image's, which the tray shows while the
// apps use the light theme (in the dark theme it shows the application icon).
inline constexpr WORD kAppIconResource = 1;
inline constexpr WORD kTrayImageResource = 2;

struct MainWindowActions {
  // Log-off or shut-down: stops the agent gracefully; the program ends after it returns.
  std::function<void()> stopAgent;
};

// Creates the window with its tray icon and shows it; nullptr when Windows refuses.
HWND createMainWindow(LogLines& lines, MainWindowActions actions);

}  // namespace tavrin::gui
