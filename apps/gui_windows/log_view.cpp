/*
 * Shows the log in a scrolling child window where text can be selected and copied. The window
 * procedure makes one LogView per window and passes messages to handle(), which changes the view's
 * state and invalidates the window; paint() later draws from that state. known_, the line count
 * last taken from LogLines, bounds scrolling, selection and drawing alike, so lines added since
 * then stay out of view until kLinesAddedMessage arrives. The user's scrolling goes through
 * scrollTo, which also decides whether the view keeps following the newest line.
 */
#include "log_view.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "log_selection.hpp"
#include "platform/wide_text.hpp"
#ifdef TAVRIN_GUI_TEST_HOOKS
#include "test_hooks.hpp"
#endif

namespace tavrin::gui {
namespace {

// The page's layout in device-independent pixels: a 14 px monospace font, lines 1.5 times as
// high with a 4 px gap below each, 20 px padding (10 px above the log), 4 px before each line.
constexpr int kFontSize = 14;
constexpr int kLineBox = 21;
constexpr int kLinePitch = kLineBox + 4;
constexpr int kPaddingTop = 10;
constexpr int kPaddingSide = 20;
constexpr int kPaddingBottom = 20;
constexpr int kLineIndent = 4;

// A Colour has red in its highest byte and a COLORREF has it in the lowest: 0x112233 becomes
// 0x332211.
COLORREF colourRef(Colour colour) { return RGB((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF); }

class LogView {
 public:
  LogView(HWND window, LogLines& lines) : window_(window), lines_(lines) { setDpi(GetDpiForWindow(window)); }
  ~LogView() { releaseFonts(); }
  // The object owns the fonts it has made, and a copy would delete the same handles a second time.
  LogView(const LogView&) = delete;
  LogView& operator=(const LogView&) = delete;

  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // MulDiv rounds to the nearest pixel: at 144 DPI the line pitch of 25 is 37.5, which becomes 38.
  int scaled(int dip) const { return MulDiv(dip, static_cast<int>(dpi_), 96); }
  void setDpi(UINT dpi);
  void releaseFonts();
  HFONT font(const TextStyle& style);
  // Lines that fit wholly in the view, at least one.
  std::size_t rowsShown() const;
  // 100 lines with 30 rows shown give 70. The comparison keeps the unsigned subtraction from
  // wrapping when all the lines fit.
  std::size_t lastTop() const { return known_ > rowsShown() ? known_ - rowsShown() : 0; }
  void takeNewLines();
  void scrollTo(std::size_t top);
  void scrollBy(long long lines) {
    scrollTo(static_cast<std::size_t>(std::max(0LL, static_cast<long long>(top_) + lines)));
  }
  void updateScrollBar();
  void onVerticalScroll(WORD request);
  void paint();
  void drawLine(HDC dc, std::size_t index, int y, int right);
  // Selection: where a point of the view falls in the lines; the width of a column.
  TextPosition positionAt(int x, int y);
  int columnWidth();
  void onMouse(UINT message, WPARAM wParam, LPARAM lParam);
  // Shift with a moving key: the selection's caret moves by `lines` and the view follows it.
  void extendByLines(long long lines);
  void copySelection();

  HWND window_;
  LogLines& lines_;
  UINT dpi_ = 96;
  std::array<HFONT, 8> fonts_{};  // by bold, italic and underline
  std::size_t known_ = 0;         // the lines counted so far
  std::size_t top_ = 0;           // the first line shown
  bool following_ = true;         // the view stays at the newest line
  int wheelRest_ = 0;             // a wheel's turn not yet a whole line
  LogSelection selection_;
  bool selecting_ = false;  // the mouse button is down
};

void LogView::setDpi(UINT dpi) {
  // The cached fonts have the pixel height of the earlier DPI, so none may outlast the change;
  // font() makes them again when they are next needed.
  releaseFonts();
  dpi_ = dpi == 0 ? 96 : dpi;
}

void LogView::releaseFonts() {
  for (HFONT& made : fonts_) {
    if (made != nullptr) DeleteObject(made);
    made = nullptr;
  }
}

HFONT LogView::font(const TextStyle& style) {
  // The three bits give an index from 0 to 7, one for each slot of fonts_: bold and underlined is
  // 1 + 4 = 5.
  const std::size_t key = (style.bold ? 1U : 0U) | (style.italic ? 2U : 0U) | (style.underline ? 4U : 0U);
  HFONT& made = fonts_[key];
  // Made at first use and kept until the DPI changes or the view goes. The negative height asks
  // for that character height rather than cell height. A failed creation leaves the slot null, so
  // the next call tries again.
  if (made == nullptr)
    made = CreateFontW(-scaled(kFontSize), 0, 0, 0, style.bold ? FW_BOLD : FW_NORMAL, style.italic, style.underline,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       FIXED_PITCH | FF_MODERN, L"Consolas");
  return made;
}

std::size_t LogView::rowsShown() const {
  RECT client{};
  GetClientRect(window_, &client);
  const int room = client.bottom - scaled(kPaddingTop) - scaled(kPaddingBottom);
  // At 96 DPI a client height of 600 leaves 570, and 570 / 25 gives 22 rows. The minimum of one
  // covers a view too low for a line, where paging would otherwise move by nothing.
  return static_cast<std::size_t>(std::max(1, room / scaled(kLinePitch)));
}

void LogView::takeNewLines() {
  // The count comes first, since lastTop() and the scroll bar are worked out from it. When the
  // user has scrolled up, top_ stays, so the lines being read do not move.
  known_ = lines_.takeCount();
  if (following_) top_ = lastTop();
  updateScrollBar();
  InvalidateRect(window_, nullptr, FALSE);
}

void LogView::scrollTo(std::size_t top) {
  top = std::min(top, lastTop());
  // Set before the early return: after a resize the view can already be at the last top without
  // following, and a scroll to the end must then resume following though nothing moves.
  following_ = top == lastTop();
  if (top == top_) return;
  top_ = top;
  updateScrollBar();
  InvalidateRect(window_, nullptr, FALSE);
}

void LogView::updateScrollBar() {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = known_ == 0 ? 0 : static_cast<int>(known_ - 1);
  // With a page set, the thumb stops at nMax - nPage + 1, which matches lastTop(): 100 lines and
  // 30 rows give 99 - 30 + 1 = 70.
  info.nPage = static_cast<UINT>(rowsShown());
  info.nPos = static_cast<int>(top_);
  SetScrollInfo(window_, SB_VERT, &info, TRUE);
}

void LogView::onVerticalScroll(WORD request) {
  const auto page = static_cast<long long>(rowsShown());
  switch (request) {
    case SB_LINEUP: scrollBy(-1); break;
    case SB_LINEDOWN: scrollBy(1); break;
    case SB_PAGEUP: scrollBy(-page); break;
    case SB_PAGEDOWN: scrollBy(page); break;
    case SB_TOP: scrollTo(0); break;
    case SB_BOTTOM: scrollTo(lastTop()); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_TRACKPOS;
      GetScrollInfo(window_, SB_VERT, &info);
      scrollTo(static_cast<std::size_t>(std::max(0, info.nTrackPos)));
      break;
    }
    default: break;
  }
}

void LogView::drawLine(HDC dc, std::size_t index, int y, int right) {
  const StyledLine line = lines_.line(index);
  int x = scaled(kPaddingSide + kLineIndent);
  const int lineBox = scaled(kLineBox);
  // The highlight goes down before the text, whose transparent background mode lets it show
  // through. With columns 8 px wide at 96 DPI, columns [3, 7) cover 24 + 24 = 48 to 24 + 56 = 80.
  if (const auto columns = selection_.columnsOf(index)) {
    const int width = columnWidth();
    const int from = x + static_cast<int>(columns->first) * width;
    const int to = columns->second ? x + static_cast<int>(*columns->second) * width : right;
    const RECT selected{from, y, std::max(from, to), y + lineBox};
    SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &selected, nullptr, 0, nullptr);
  }
  // Carried from run to run, so that a tab in a later run still reaches a stop counted from the
  // start of the line.
  std::size_t column = 0;
  for (std::size_t run = 0; run < line.runs.size(); ++run) {
    const std::size_t start = line.runs[run].start;
    // A run lasts until the next one starts, the last until the end of the text. The offsets
    // belong to the stored text, so each run is cut out before it is converted to wide characters.
    const std::size_t end = run + 1 < line.runs.size() ? line.runs[run + 1].start : line.text.size();
    if (end <= start) continue;
    const TextStyle& style = line.runs[run].style;
    const std::wstring text = expandTabs(platform::wideText(line.text.substr(start, end - start)), column);
    // The font has to be selected before measuring, because both the metrics and the extent are
    // those of the DC's current font.
    SelectObject(dc, font(style));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    if (style.background != kNoColour) {
      const RECT behind{x, y, x + extent.cx, y + lineBox};
      SetBkColor(dc, colourRef(style.background));
      ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &behind, nullptr, 0, nullptr);
    }
    SetTextColor(dc, colourRef(drawnForeground(style)));
    // Centred in the line's box: a font 17 px high in a box of 21 starts 2 px down.
    TextOutW(dc, x, y + (lineBox - metrics.tmHeight) / 2, text.c_str(), static_cast<int>(text.size()));
    x += extent.cx;
  }
}

// Into a bitmap first, then onto the window at once, so that scrolling does not flicker.
void LogView::paint() {
  PAINTSTRUCT ps;
  HDC target = BeginPaint(window_, &ps);
  RECT client{};
  GetClientRect(window_, &client);
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, std::max(1L, client.right), std::max(1L, client.bottom));
  HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
  // Kept so that the DC can be given back its own font and bitmap: a bitmap still selected into a
  // DC cannot be deleted, and the cached fonts must be free for releaseFonts().
  HGDIOBJ previousFont = GetCurrentObject(dc, OBJ_FONT);
  HBRUSH background = CreateSolidBrush(colourRef(kPageBackground));
  FillRect(dc, &client, background);
  DeleteObject(background);
  SetBkMode(dc, TRANSPARENT);
  int y = scaled(kPaddingTop);
  // The bound is the view's bottom edge, not rowsShown(), so a last line that fits only in part is
  // drawn as well.
  for (std::size_t index = top_; index < known_ && y < client.bottom; ++index, y += scaled(kLinePitch))
    drawLine(dc, index, y, client.right - scaled(kPaddingSide));
  BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, previousFont);
  SelectObject(dc, previousBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  EndPaint(window_, &ps);
}

int LogView::columnWidth() {
  HDC dc = GetDC(window_);
  HGDIOBJ previous = SelectObject(dc, font(TextStyle{}));
  SIZE extent{};
  GetTextExtentPoint32W(dc, L"M", 1, &extent);
  SelectObject(dc, previous);
  ReleaseDC(window_, dc);
  // positionAt divides by this width, so a measurement that failed and left 0 must not get
  // through.
  return std::max(1, static_cast<int>(extent.cx));
}

TextPosition LogView::positionAt(int x, int y) {
  if (known_ == 0) return {};
  // Counted from the first line shown: at 96 DPI, y = 70 gives (70 - 10) / 25 = row 2. Above the
  // view the row can be negative, hence the signed type and the clamp to existing lines.
  const long long row = (y - scaled(kPaddingTop)) / scaled(kLinePitch);
  const long long line = std::clamp(static_cast<long long>(top_) + row, 0LL, static_cast<long long>(known_ - 1));
  const int width = columnWidth();
  // Half a width is added to choose the nearest edge between characters: with 8 px columns at 96
  // DPI, x = 43 gives 23 / 8 = 2 and x = 45 gives 25 / 8 = 3.
  const int column = std::max(0, (x - scaled(kPaddingSide + kLineIndent) + width / 2) / width);
  return {static_cast<std::size_t>(line), static_cast<std::size_t>(column)};
}

// Down starts a selection (or, with Shift, extends it); moving with the button down extends it,
// scrolling when the mouse is above or below the view.
void LogView::onMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  // The coordinates are signed 16-bit values. While the mouse is captured they can be negative,
  // and without the cast a point above the view would seem far below it.
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  if (message == WM_LBUTTONDOWN) {
    SetFocus(window_);
    if ((wParam & MK_SHIFT) != 0) {
      selection_.extendTo(positionAt(x, y));
    } else {
      selection_.start(positionAt(x, y));
    }
    selecting_ = true;
    // Capture keeps moves and the button's release coming here when the mouse leaves the view.
    SetCapture(window_);
  } else if (message == WM_MOUSEMOVE && selecting_) {
    RECT client{};
    GetClientRect(window_, &client);
    // Scrolls before positionAt, which reads top_, so the selection reaches the line just brought
    // into view. Each move scrolls one line.
    if (y < 0) scrollBy(-1);
    if (y > client.bottom) scrollBy(1);
    selection_.extendTo(positionAt(x, y));
  } else if (message == WM_LBUTTONUP && selecting_) {
    selection_.extendTo(positionAt(x, y));
    // This brings WM_CAPTURECHANGED, whose handler clears selecting_; the same path ends a drag
    // when another window takes the capture.
    ReleaseCapture();
  } else {
    return;
  }
  InvalidateRect(window_, nullptr, FALSE);
}

void LogView::extendByLines(long long lines) {
  if (known_ == 0) return;
  TextPosition caret = selection_.caret();
  if (selection_.empty()) {
    caret = {std::min(top_, known_ - 1), 0};
    selection_.start(caret);
  }
  caret.line = static_cast<std::size_t>(
      std::clamp(static_cast<long long>(caret.line) + lines, 0LL, static_cast<long long>(known_ - 1)));
  selection_.extendTo(caret);
  if (caret.line < top_) scrollTo(caret.line);
  if (caret.line >= top_ + rowsShown()) scrollTo(caret.line + 1 - rowsShown());
  InvalidateRect(window_, nullptr, FALSE);
}

void LogView::copySelection() {
  const std::wstring text =
      selectedText(selection_, [this](std::size_t index) { return platform::wideText(lines_.line(index).text); });
  // The text is built before the clipboard is opened, so an empty selection leaves the clipboard's
  // contents alone.
  if (text.empty() || !OpenClipboard(window_)) return;
  EmptyClipboard();
  // One character more than the text, for the terminating null that CF_UNICODETEXT requires.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    // Once SetClipboardData succeeds the system owns the memory; it is freed here only on failure.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
  }
  CloseClipboard();
}

LRESULT LogView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kLinesAddedMessage: takeNewLines(); return 0;
    case WM_PAINT: paint(); return 0;
    // paint() covers the whole client area, so the background is reported as erased; erasing it
    // first would bring back the flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      if (following_) top_ = lastTop();
      // A taller view lowers the limit: with 100 lines, growing from 30 to 50 rows moves the last
      // top from 70 to 50, and a top of 60 must come down with it.
      top_ = std::min(top_, lastTop());
      updateScrollBar();
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_VSCROLL: onVerticalScroll(LOWORD(wParam)); return 0;
    case WM_MOUSEWHEEL: {
      UINT perNotch = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &perNotch, 0);
      // Fine wheels send parts of a notch, so the remainder is kept: at 3 lines a notch, a delta
      // of 30 gives 90, no line yet; the next makes 180, one line with 60 left. A positive delta
      // means up, hence the minus sign below.
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam) * static_cast<int>(perNotch);
      const int lines = wheelRest_ / WHEEL_DELTA;
      wheelRest_ -= lines * WHEEL_DELTA;
      scrollBy(-lines);
      return 0;
    }
    // The program's message loop calls IsDialogMessageW, which would otherwise use the arrow keys
    // to move the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: onMouse(message, wParam, lParam); return 0;
    case WM_CAPTURECHANGED: selecting_ = false; return 0;
    case WM_CHAR:
      if (wParam == 1) {  // Ctrl+A
        selection_.selectAll(known_);
        InvalidateRect(window_, nullptr, FALSE);
      }
      if (wParam == 3) copySelection();  // Ctrl+C
      return 0;
    case WM_COPY: copySelection(); return 0;
    case WM_KEYDOWN: {
      const auto page = static_cast<long long>(rowsShown());
      // A negative state means that Shift is down. Shift with a key other than these four falls
      // through to plain scrolling.
      if (GetKeyState(VK_SHIFT) < 0) {
        switch (wParam) {
          case VK_UP: extendByLines(-1); return 0;
          case VK_DOWN: extendByLines(1); return 0;
          case VK_PRIOR: extendByLines(-page); return 0;
          case VK_NEXT: extendByLines(page); return 0;
          default: break;
        }
      }
      switch (wParam) {
        case VK_UP: scrollBy(-1); return 0;
        case VK_DOWN: scrollBy(1); return 0;
        case VK_PRIOR: scrollBy(-page); return 0;
        case VK_NEXT: scrollBy(page); return 0;
        case VK_HOME: scrollTo(0); return 0;
        case VK_END: scrollTo(lastTop()); return 0;
        default: break;
      }
      break;
    }
    case WM_DPICHANGED_AFTERPARENT:
      // The DPI is set first because the scroll bar's page size depends on the scaled line pitch.
      setDpi(GetDpiForWindow(window_));
      updateScrollBar();
      InvalidateRect(window_, nullptr, FALSE);
      return 0;
#ifdef TAVRIN_GUI_TEST_HOOKS
    case WM_COPYDATA: return answerReadLines(window_, lines_, top_, wParam, lParam);
#endif
    default: break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK logViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* view = reinterpret_cast<LogView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // The first message to carry the creation parameter. The view is stored with the window for
  // later messages to find; those that come before it get the default handling.
  if (message == WM_NCCREATE) {
    auto& lines = *static_cast<LogLines*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    view = new LogView(window, lines);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  if (view == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  const LRESULT result = view->handle(message, wParam, lParam);
  // The last message a window receives, so the view is deleted only after it has handled it.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    delete view;
  }
  return result;
}

}  // namespace

HWND createLogView(HWND parent, LogLines& lines) {
  // A static initialiser runs once, so further views reuse the registered class instead of failing
  // to register it again.
  static const ATOM registered = [] {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = logViewProcedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = kLogViewClass;
    return RegisterClassExW(&type);
  }();
  if (registered == 0) return nullptr;
  RECT client{};
  GetClientRect(parent, &client);
  HWND view = CreateWindowExW(0, kLogViewClass, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, 0, 0,
                              client.right, client.bottom, parent, nullptr, GetModuleHandleW(nullptr), &lines);
  // The callback only posts, so whichever thread appends, the view's state is changed by the
  // window's own thread.
  if (view != nullptr) lines.onAppended([view] { PostMessageW(view, kLinesAddedMessage, 0, 0); });
  return view;
}

}  // namespace tavrin::gui
