// tavrin-agent-gui.exe as its user meets it: its window, its log control's lines and colours, the
// tray menu's commands, a second start, a taken port and the end of a session. Driven with window
// messages; the log control's lines are read through the test builds' WM_COPYDATA answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include "gui_program.hpp"
#include "support/ports.hpp"
#include "support/test_server.hpp"

namespace {

using namespace tavrin::gui_test;

// True when some pixel on the screen within the window's client area is one that `wanted` takes.
bool showsPixel(HWND window, const std::function<bool(int red, int green, int blue)>& wanted) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ previous = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, client.right, client.bottom, screen, origin.x, origin.y, SRCCOPY);
  SelectObject(copy, previous);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = client.right;
  format.bmiHeader.biHeight = -client.bottom;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(client.right) * static_cast<std::size_t>(client.bottom));
  GetDIBits(copy, bitmap, 0, static_cast<UINT>(client.bottom), pixels.data(), &format, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  // A DIB's pixel is 0x00RRGGBB.
  for (const std::uint32_t pixel : pixels)
    if (wanted(static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
               static_cast<int>(pixel & 0xFF)))
      return true;
  return false;
}

void post(HWND window, WORD command) { PostMessageW(window, WM_COMMAND, command, 0); }

// The colour of a level's word and of the text after it, as the page shows them.
constexpr const char* kInfo = "{00bb00,-,}INFO{-,-,}";
constexpr const char* kError = "{bb0000,-,}ERROR{-,-,}";

TEST(GuiProgram, ShowsItsWindowCentredWithTheAgentsLinesInOrderAndInTheirColours) {
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  wchar_t title[64] = {};
  GetWindowTextW(program.window(), title, 64);
  EXPECT_STREQ(title, L"Tavrin Local Agent");
  RECT frame{}, work{};
  GetWindowRect(program.window(), &frame);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR((frame.left + frame.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((frame.top + frame.bottom) / 2, (work.top + work.bottom) / 2, 1);
  // 800 × 600 device-independent pixels, at the display's 96 dots per inch.
  RECT client{};
  GetClientRect(program.window(), &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  // The manifest's per-monitor awareness, and the icon from the resources.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetWindowDpiAwarenessContext(program.window())),
            DPI_AWARENESS_PER_MONITOR_AWARE);
  // (wine answers WM_GETICON from another process with nothing, so the icon is read from the file)
  HMODULE file =
      LoadLibraryExW(TAVRIN_GUI_PROGRAM_W, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  EXPECT_NE(LoadImageW(file, MAKEINTRESOURCEW(tavrin::gui::kAppIconResource), IMAGE_ICON, 32, 32, 0), nullptr);
  FreeLibrary(file);

  ASSERT_TRUE(program.waitForLines({"Tavrin Agent starting", "started Tavrin local agent"}));
  getHealth(program.port());
  postBadExecuteRequest(program.port());
  getHealth(program.port());
  ASSERT_TRUE(
      program.waitForLines({"Tavrin Agent starting", "started Tavrin local agent", "health check request received",
                            "Failed to parse request", "health check request received"}))
      << ::testing::PrintToString(program.lines());
  for (const std::string& line : program.lines()) {
    if (line.find("health check request received") != std::string::npos) {
      EXPECT_NE(line.find(kInfo), std::string::npos) << line;
    }
    if (line.find("Failed to parse request") != std::string::npos) {
      EXPECT_NE(line.find(kError), std::string::npos) << line;
    }
  }
  // Drawn on the page's background, the levels in their colours.
  HWND control = FindWindowExW(program.window(), nullptr, tavrin::gui::kLogViewClass, nullptr);
  // Text is smoothed against the background, so a level's colour is told by its leading channel.
  const auto pageBackground = [](int r, int g, int b) { return r == 27 && g == 38 && b == 54; };
  const auto green = [](int r, int g, int b) { return g >= 120 && r < 60 && b < 80; };
  const auto red = [](int r, int g, int b) { return r >= 120 && g < 60 && b < 80; };
  EXPECT_TRUE(eventually([&] { return showsPixel(control, pageBackground); }, 5s)) << "the page's background";
  EXPECT_TRUE(eventually([&] { return showsPixel(control, green); }, 5s)) << "INFO in green";
  EXPECT_TRUE(eventually([&] { return showsPixel(control, red); }, 5s)) << "ERROR in red";
  // Standard output was redirected: it carries the same lines.
  EXPECT_NE(program.standardOutput().find("Failed to parse request"), std::string::npos);
}

TEST(GuiProgram, CloseHidesTheWindowAndShowBringsItBackWithTheLinesLoggedMeanwhile) {
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  ASSERT_TRUE(program.waitForLines({"started Tavrin local agent"}));

  // The keys a dialog takes for OK and Cancel are the log's own keys here.
  HWND control = FindWindowExW(program.window(), nullptr, tavrin::gui::kLogViewClass, nullptr);
  for (const WPARAM key : {VK_ESCAPE, VK_RETURN}) {
    PostMessageW(control, WM_KEYDOWN, key, 0);
    PostMessageW(control, WM_KEYUP, key, 0);
  }
  PostMessageW(program.window(), WM_CLOSE, 0, 0);  // taken after the keys
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(program.window()); }, 10s));
  ASSERT_EQ(program.exitStatus(500ms), -1) << "a key or closing the window ended the program";
  postBadExecuteRequest(program.port());  // logged while hidden

  post(program.window(), tavrin::gui::kShowCommand);
  ASSERT_TRUE(eventually([&] { return IsWindowVisible(program.window()) != FALSE; }, 10s));
  EXPECT_TRUE(program.waitForLines({"started Tavrin local agent", "Failed to parse request"}));
}

// The view holds at most this many lines: 600 pixels at 25 a line.
constexpr std::size_t kLinesInView = 24;

TEST(GuiProgram, TheLogFollowsTheNewestLineUnlessScrolledUp) {
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  ASSERT_TRUE(program.waitForLines({"started Tavrin local agent"}));
  HWND control = FindWindowExW(program.window(), nullptr, tavrin::gui::kLogViewClass, nullptr);
  const auto logMore = [&](std::size_t lines) {
    const std::size_t before = program.lines().size();
    for (std::size_t line = 0; line < lines; ++line) getHealth(program.port());
    return eventually([&] { return program.lines().size() >= before + lines; }, 10s, 50ms);
  };
  const auto newestShown = [&] {
    const auto state = program.readControl();
    return state.lines.size() - state.top <= kLinesInView;
  };

  ASSERT_TRUE(logMore(2 * kLinesInView));
  EXPECT_TRUE(eventually(newestShown, 5s)) << "top " << program.topLine() << " of " << program.lines().size();

  SendMessageW(control, WM_VSCROLL, SB_PAGEUP, 0);
  const std::size_t scrolledTo = program.topLine();
  ASSERT_TRUE(logMore(5));
  std::this_thread::sleep_for(500ms);  // the control takes the new lines
  EXPECT_EQ(program.topLine(), scrolledTo) << "the view moved while scrolled up";

  SendMessageW(control, WM_VSCROLL, SB_BOTTOM, 0);
  ASSERT_TRUE(logMore(kLinesInView));
  EXPECT_TRUE(eventually(newestShown, 5s)) << "top " << program.topLine() << " of " << program.lines().size();
}

std::wstring clipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

TEST(GuiProgram, SelectsWithTheMouseOrEverythingAndCopies) {
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  ASSERT_TRUE(program.waitForLines({"Tavrin Agent starting", "started Tavrin local agent"}));
  HWND control = FindWindowExW(program.window(), nullptr, tavrin::gui::kLogViewClass, nullptr);
  ASSERT_TRUE(OpenClipboard(nullptr));  // nothing left from an earlier copy
  EmptyClipboard();
  CloseClipboard();

  // Dragged across the first line, from its start to past its end: that line alone.
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 15));
  PostMessageW(control, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(400, 15));
  PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(790, 15));
  PostMessageW(control, WM_CHAR, 3, 0);  // Ctrl+C
  EXPECT_TRUE(eventually([] { return clipboardText().find(L"Tavrin Agent starting") != std::wstring::npos; }, 5s));
  EXPECT_EQ(clipboardText().find(L"\r\n"), std::wstring::npos) << "more than the first line";
  EXPECT_EQ(clipboardText().find(L"\x1b"), std::wstring::npos) << "colour codes copied";

  SendMessageW(control, WM_CHAR, 1, 0);  // Ctrl+A, sent: a posted one would come after the sent WM_COPY
  SendMessageW(control, WM_COPY, 0, 0);
  const std::wstring all = clipboardText();
  EXPECT_NE(all.find(L"Tavrin Agent starting\t"), std::wstring::npos);
  EXPECT_NE(all.find(L"\r\n"), std::wstring::npos);
  EXPECT_NE(all.find(L"started Tavrin local agent"), std::wstring::npos);
}

TEST(GuiProgram, ASecondStartShowsTheFirstWindowAndExitsZero) {
  GuiProgram first(tavrin::testing::freePort());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitForVisibleWindow());
  PostMessageW(first.window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(eventually([&] { return !IsWindowVisible(first.window()); }, 10s));

  GuiProgram second(tavrin::testing::freePort());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exitStatus(), 0);
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(first.window()) != FALSE; }, 10s));
  EXPECT_EQ(first.exitStatus(200ms), -1);
}

TEST(GuiProgram, QuitAndTheEndOfTheSessionEndTheProgramWithStatusZero) {
  for (const bool endSession : {false, true}) {
    SCOPED_TRACE(endSession ? "end of session" : "Quit");
    GuiProgram program(tavrin::testing::freePort());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForVisibleWindow());
    ASSERT_TRUE(program.waitForLines({"started Tavrin local agent"}));
    if (endSession) {
      EXPECT_TRUE(SendMessageW(program.window(), WM_QUERYENDSESSION, 0, 0));
      SendMessageTimeoutW(program.window(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 15000, nullptr);
    } else {
      post(program.window(), tavrin::gui::kQuitCommand);
    }
    EXPECT_EQ(program.exitStatus(), 0);
    EXPECT_FALSE(tavrin::testing::acceptsConnections(program.port()));
  }
}

// The end of the session stops the agent as a stop request does: a request still being relayed is
// answered before the program ends.
TEST(GuiProgram, TheEndOfTheSessionAnswersTheRequestInFlightBeforeTheProgramEnds) {
  tavrin::testing::Reply slow = tavrin::testing::Reply::text(200, "late");
  // Longer than the 2 s that the program takes under wine to end without stopping the agent.
  slow.headDelay = 4s;
  std::atomic<bool> reached{false};  // the server records the request only once it has answered
  tavrin::testing::TestServer target([&](const tavrin::testing::RecordedRequest&) {
    reached = true;
    return slow;
  });
  GuiProgram program(tavrin::testing::freePort());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForVisibleWindow());
  ASSERT_TRUE(program.waitForLines({"started Tavrin local agent"}));

  const std::string body = R"({"method":"GET","url":")" + target.url() + R"(/slow"})";
  const std::uint16_t port = program.port();
  auto answer = std::async(std::launch::async, [&] {
    return tavrin::testing::rawExchange("127.0.0.1", port,
                                        "POST /execute-request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                        "application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body,
                                        {.timeout = 15s});
  });
  ASSERT_TRUE(eventually([&] { return reached.load(); }, 10s));
  EXPECT_TRUE(SendMessageW(program.window(), WM_QUERYENDSESSION, 0, 0));
  SendMessageTimeoutW(program.window(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 15000, nullptr);

  const tavrin::testing::RawResponse relayed = answer.get();
  EXPECT_EQ(relayed.status, 200) << relayed.raw << relayed.error;
  EXPECT_NE(relayed.body.find("late"), std::string::npos) << relayed.body;
  EXPECT_EQ(program.exitStatus(), 0);
}

TEST(GuiProgram, ATakenPortEndsTheProgramWithStatusOne) {
  // A listener of the test's own holds the port.
  WSADATA winsock{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &winsock), 0);
  const std::uint16_t port = tavrin::testing::freePort();
  SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  GuiProgram program(port);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.exitStatus(), 1);
  EXPECT_NE(program.standardError().find("agent exited"), std::string::npos) << program.standardError();
  closesocket(holder);
  WSACleanup();
}

}  // namespace
