#pragma once
// The log control: a window class of its own that draws, with GDI, only the lines it shows from
// the log's lines, in the page's colours and layout, and follows the newest line unless the user
// has scrolled up.
#include "log_lines.hpp"
#include "windows_ui.hpp"

namespace tavrin::gui {

inline constexpr wchar_t kLogViewClass[] = L"TavrinLogView";
// Posted to the control when lines have been added; any thread may post it.
inline constexpr UINT kLinesAddedMessage = WM_APP + 1;

// A child of `parent` that fills it, showing `lines` (which outlive it).
HWND createLogView(HWND parent, LogLines& lines);

}  // namespace tavrin::gui
