#include "main_window.hpp"

#include <utility>

#include <dwmapi.h>

#include <memory>
#include <string_view>
#include <utility>

#include "log_view.hpp"
#include "standard_streams.hpp"
#ifdef TAVRIN_GUI_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace tavrin::gui {
namespace {

constexpr wchar_t kTitle[] = L"Tavrin Local Agent";
constexpr COLORREF kBackground = RGB(27, 38, 54);
constexpr int kWidth = 800;  // device-independent pixels, the client area
constexpr int kHeight = 600;
constexpr UINT kTrayMessage = WM_APP + 3;
constexpr UINT kTrayIconId = 1;
constexpr UINT_PTR kTopmostTimer = 1;
constexpr UINT kTopmostMilliseconds = 100;

// Windows 10 20H1 and later; not yet named in mingw-w64's headers.
constexpr DWORD kUseImmersiveDarkMode = 20;

// The user's app theme: dark when "AppsUseLightTheme" is 0; light when it is 1 or missing.
bool appsUseDarkTheme() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

// The title bar in the app theme's colours; a system without the attribute keeps its own.
void followAppTheme(HWND window) {
  const BOOL dark = appsUseDarkTheme() ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark);
}

// The tray's record of the window's icon, to which a call adds what it changes.
NOTIFYICONDATAW trayIconData(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  return data;
}

// One of the program's icons at the size that `metric` names on a monitor of `dpi`.
HICON loadIcon(WORD resource, int metric, UINT dpi) {
  const int size = GetSystemMetricsForDpi(metric, dpi);
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resource), IMAGE_ICON, size, size, 0));
}

HICON appIcon(int metric, UINT dpi) { return loadIcon(kAppIconResource, metric, dpi); }

class MainWindow {
 public:
  MainWindow(HWND window, LogLines& lines, MainWindowActions actions)
      : window_(window), lines_(lines), actions_(std::move(actions)) {}

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void show();

 private:
  void onCreate();
  void setIcons();
  void addTrayIcon();
  void loadTrayIcon();
  void updateTrayIcon();
  void removeTrayIcon();
  void openTrayMenu();
  [[noreturn]] void endProgram(int status) {
    removeTrayIcon();
    endProcess(status);
  }

  HWND window_;
  LogLines& lines_;
  MainWindowActions actions_;
  HWND logView_ = nullptr;
  HICON trayIcon_ = nullptr;
  WORD trayIconResource_ = 0;
  UINT taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
};

void MainWindow::onCreate() {
  followAppTheme(window_);
  logView_ = createLogView(window_, lines_);
  setIcons();
  addTrayIcon();
}

// The icons made for the earlier DPI come back from WM_SETICON and are freed.
void MainWindow::setIcons() {
  const UINT dpi = GetDpiForWindow(window_);
  for (const auto& [kind, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    const LRESULT previous = SendMessageW(window_, WM_SETICON, kind, reinterpret_cast<LPARAM>(appIcon(metric, dpi)));
    if (previous != 0) DestroyIcon(reinterpret_cast<HICON>(previous));
  }
}

// The image for the app theme at the window's DPI: the application icon in the dark theme, the tray
// image in the light one, or the application icon when the tray image cannot be read.
void MainWindow::loadTrayIcon() {
  const UINT dpi = GetDpiForWindow(window_);
  HICON previous = trayIcon_;
  trayIconResource_ = appsUseDarkTheme() ? kAppIconResource : kTrayImageResource;
  trayIcon_ = loadIcon(trayIconResource_, SM_CXSMICON, dpi);
  if (trayIcon_ == nullptr && trayIconResource_ != kAppIconResource) {
    trayIconResource_ = kAppIconResource;
    trayIcon_ = appIcon(SM_CXSMICON, dpi);
  }
  if (previous != nullptr) DestroyIcon(previous);
}

// After a change of theme or DPI: the tray shows the image loaded anew.
void MainWindow::updateTrayIcon() {
  loadTrayIcon();
  NOTIFYICONDATAW data = trayIconData(window_);
  data.uFlags = NIF_ICON;
  data.hIcon = trayIcon_;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void MainWindow::addTrayIcon() {
  if (trayIcon_ == nullptr) loadTrayIcon();
  NOTIFYICONDATAW data = trayIconData(window_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = trayIcon_;
  wcsncpy(data.szTip, kTitle, sizeof data.szTip / sizeof data.szTip[0] - 1);
  Shell_NotifyIconW(NIM_ADD, &data);
}

void MainWindow::removeTrayIcon() {
  NOTIFYICONDATAW data = trayIconData(window_);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

// The menu opens at the cursor; the window comes to the front first, so that the menu closes
// when the user clicks elsewhere.
void MainWindow::openTrayMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, kShowCommand, L"Show");
  AppendMenuW(menu, MF_STRING, kQuitCommand, L"Quit");
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(window_);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window_, nullptr);
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

// Centred on its monitor's work area, in front and always on top for a moment, so that it comes
// up over whatever the user was doing; then an ordinary window again.
void MainWindow::show() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);  // centred at its own size, not its icon's
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT frame{};
  GetWindowRect(window_, &frame);
  const RECT& work = monitor.rcWork;
  const int left = work.left + ((work.right - work.left) - (frame.right - frame.left)) / 2;
  const int top = work.top + ((work.bottom - work.top) - (frame.bottom - frame.top)) / 2;
  SetWindowPos(window_, HWND_TOPMOST, left, top, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  SetTimer(window_, kTopmostTimer, kTopmostMilliseconds, nullptr);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == taskbarCreated_ && message != 0) {
    addTrayIcon();  // Explorer has restarted: its tray no longer holds the icon
    return 0;
  }
  switch (message) {
    case WM_CREATE: onCreate(); return 0;
    case WM_SIZE:
      if (logView_ != nullptr) MoveWindow(logView_, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_SETFOCUS:
      if (logView_ != nullptr) SetFocus(logView_);
      return 0;
    case WM_CLOSE: ShowWindow(window_, SW_HIDE); return 0;  // the agent and the tray keep running
    case WM_TIMER:
      if (wParam == kTopmostTimer) {
        KillTimer(window_, kTopmostTimer);
        SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kShowCommand) show();
      if (LOWORD(wParam) == kQuitCommand) endProgram(0);
      return 0;
    case kTrayMessage:
      if (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP) openTrayMenu();
      return 0;
    case kEndProgramMessage: endProgram(static_cast<int>(wParam));
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      if (wParam == FALSE) return 0;  // the log-off or shut-down was cancelled
      actions_.stopAgent();
      endProgram(0);
    case WM_SETTINGCHANGE:
      // The app theme has changed when the area is "ImmersiveColorSet".
      if (lParam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lParam)) == L"ImmersiveColorSet") {
        followAppTheme(window_);
        updateTrayIcon();
      }
      return DefWindowProcW(window_, message, wParam, lParam);
    case WM_DPICHANGED: {
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      setIcons();
      updateTrayIcon();
      return 0;
    }
#ifdef TAVRIN_GUI_TEST_HOOKS
    case WM_COPYDATA: return answerTrayImage(trayIconResource_, lParam);
#endif
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

struct Creation {
  LogLines& lines;
  MainWindowActions actions;
};

LRESULT CALLBACK mainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    auto& creation = *static_cast<Creation*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    state = new MainWindow(window, creation.lines, std::move(creation.actions));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return state->handle(message, wParam, lParam);
}

}  // namespace

HWND createMainWindow(LogLines& lines, MainWindowActions actions) {
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = mainWindowProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.hbrBackground = CreateSolidBrush(kBackground);
  type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(kAppIconResource));
  type.lpszClassName = kMainWindowClass;
  if (RegisterClassExW(&type) == 0) return nullptr;

  Creation creation{lines, std::move(actions)};
  constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
  HWND window = CreateWindowExW(0, kMainWindowClass, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT, kWidth, kHeight,
                                nullptr, nullptr, type.hInstance, &creation);
  if (window == nullptr) return nullptr;
  // The size in pixels of the monitor it is on.
  const UINT dpi = GetDpiForWindow(window);
  RECT frame{0, 0, MulDiv(kWidth, static_cast<int>(dpi), 96), MulDiv(kHeight, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA))->show();
  return window;
}

}  // namespace tavrin::gui
