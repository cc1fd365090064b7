// Measures tavrin-agent-gui.exe under wine, from a helper in the same session and desktop:
//  - lines: the agent's own line for each of 100,000 health requests, pipelined on one connection;
//  - private memory (GetProcessMemoryInfo's PrivateUsage, or under wine PagefileUsage, read from
//    outside through the process's handle) at start and with the window shown after the lines;
//  - Show: the window is hidden (WM_CLOSE), then the time from posting the Show command (what a
//    second start posts) to the window being visible with nothing left to paint: once it is
//    visible, UpdateWindow on the frame and the log control sends any pending WM_PAINT and returns
//    when it has been handled, so the time ends when both are drawn; several rounds;
//  - a screenshot of the window then (a BMP), for the eye.
// Prints figures; never fails on them. Usage: gui_windows_bench PROGRAM PORT SCREENSHOT.bmp [LINES]
#include <winsock2.h>
// after windows.h, which winsock2.h brings
#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log_view.hpp"
#include "main_window.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;
constexpr int kBatch = 200;  // requests written before their answers are read
constexpr int kShowRounds = 5;
constexpr auto kHiddenPause = 3s;
constexpr double kMemoryGoalMiB = 30.0;
constexpr double kShowGoalMs = 200.0;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

bool waitFor(const auto& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

SOCKET connectTo(std::uint16_t port) {
  SOCKET connection = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(connection);
    return INVALID_SOCKET;
  }
  return connection;
}

// The length of the whole answer at the start of `received`, head and body; 0 while it is cut off.
std::size_t wholeAnswerLength(const std::string& received) {
  const std::size_t headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) return 0;
  std::string head = received.substr(0, headEnd);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t field = head.find("\r\ncontent-length:");
  const std::size_t body = field == std::string::npos ? 0 : std::stoul(head.substr(field + 17));
  const std::size_t length = headEnd + 4 + body;
  return received.size() >= length ? length : 0;
}

// Sends `count` health requests on one connection, `kBatch` at a time, and reads every answer;
// the number answered.
int logHealthLines(std::uint16_t port, int count) {
  SOCKET connection = connectTo(port);
  if (connection == INVALID_SOCKET) return 0;
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  int answered = 0;
  std::string received;
  std::vector<char> buffer(1 << 16);
  while (answered < count) {
    const int batch = std::min(kBatch, count - answered);
    std::string requests;
    for (int index = 0; index < batch; ++index) requests += request;
    if (send(connection, requests.data(), static_cast<int>(requests.size()), 0) != static_cast<int>(requests.size()))
      break;
    int inBatch = 0;
    while (inBatch < batch) {
      const int got = recv(connection, buffer.data(), static_cast<int>(buffer.size()), 0);
      if (got <= 0) break;
      received.append(buffer.data(), static_cast<std::size_t>(got));
      for (std::size_t length; (length = wholeAnswerLength(received)) != 0;) {
        received.erase(0, length);
        ++inBatch;
      }
    }
    answered += inBatch;
    if (inBatch < batch) break;
  }
  closesocket(connection);
  return answered;
}

double mebibytes(SIZE_T bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// GetProcessMemoryInfo's figures for the program, read from outside. Windows gives the private
// memory (the commit charge) as both PrivateUsage and PagefileUsage; wine 8 leaves PrivateUsage at
// 0, read from inside the process too, and gives the figure as PagefileUsage.
void printMemory(HANDLE process, const char* when) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) {
    std::printf("memory %s: not read (error %lu)\n", when, GetLastError());
    return;
  }
  std::printf(
      "memory %s: private %.1f MiB (goal at most %.0f; PrivateUsage %.1f, PagefileUsage %.1f), working set %.1f MiB\n",
      when, mebibytes(std::max(counters.PrivateUsage, counters.PagefileUsage)), kMemoryGoalMiB,
      mebibytes(counters.PrivateUsage), mebibytes(counters.PagefileUsage), mebibytes(counters.WorkingSetSize));
}

HWND programWindow(DWORD processId) {
  for (HWND candidate = nullptr;
       (candidate = FindWindowExW(nullptr, candidate, tavrin::gui::kMainWindowClass, nullptr)) != nullptr;) {
    DWORD owner = 0;
    GetWindowThreadProcessId(candidate, &owner);
    if (owner == processId) return candidate;
  }
  return nullptr;
}

// Hides the window, then times Show until the frame and the log control are drawn; -1 when the
// window does not come back within 10 s.
double timeShow(HWND window, HWND control) {
  PostMessageW(window, WM_CLOSE, 0, 0);
  if (!waitFor([&] { return !IsWindowVisible(window); }, 10s)) return -1;
  // Wine maps a window again only once X has withdrawn it, or after 2 s: with no window manager
  // under Xvfb, that is after 2 s. A user shows the window seconds after closing it at the soonest.
  std::this_thread::sleep_for(kHiddenPause);
  const auto start = Clock::now();
  PostMessageW(window, WM_COMMAND, tavrin::gui::kShowCommand, 0);
  if (!waitFor([&] { return IsWindowVisible(window) != FALSE; }, 10s)) return -1;
  UpdateWindow(window);
  UpdateWindow(control);
  return milliseconds(Clock::now() - start);
}

// The window's pixels on the screen, as a 32-bit BMP file.
bool saveScreenshot(HWND window, const char* path) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ previous = SelectObject(copy, bitmap);
  BitBlt(copy, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  SelectObject(copy, previous);
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  GetDIBits(copy, bitmap, 0, static_cast<UINT>(height), pixels.data(), reinterpret_cast<BITMAPINFO*>(&header),
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size() * sizeof pixels[0]);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(pixels.data()),
            static_cast<std::streamsize>(pixels.size() * sizeof pixels[0]));
  return out.good();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: gui_windows_bench PROGRAM PORT SCREENSHOT.bmp [LINES]\n");
    return 2;
  }
  const int lines = argc == 5 ? std::stoi(argv[4]) : kLines;
  const std::string program = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  WSADATA winsock{};
  WSAStartup(MAKEWORD(2, 2), &winsock);

  // No standard streams: the program writes its lines to them only when they are redirected.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  std::string commandLine = "\"" + program + "\" --port " + std::to_string(port);
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", program.c_str(), GetLastError());
    return 1;
  }
  CloseHandle(started.hThread);
  HWND window = nullptr;
  waitFor([&] { return (window = programWindow(started.dwProcessId)) != nullptr && IsWindowVisible(window); }, 30s);
  const bool serving = waitFor(
      [&] {
        SOCKET probe = connectTo(port);
        if (probe == INVALID_SOCKET) return false;
        closesocket(probe);
        return true;
      },
      30s);
  if (window == nullptr || !serving) {
    std::fprintf(stderr, "the program shows no window or does not serve\n");
    TerminateProcess(started.hProcess, 1);
    return 1;
  }
  HWND control = FindWindowExW(window, nullptr, tavrin::gui::kLogViewClass, nullptr);
  std::this_thread::sleep_for(2s);
  printMemory(started.hProcess, "at start, window shown");

  const auto logStart = Clock::now();
  const int answered = logHealthLines(port, lines);
  std::printf("lines logged: %d health requests answered in %.1f s\n", answered,
              milliseconds(Clock::now() - logStart) / 1000.0);
  std::this_thread::sleep_for(3s);  // the window takes the last lines
  UpdateWindow(window);
  UpdateWindow(control);
  printMemory(started.hProcess, "after the lines, window shown");

  std::vector<double> shows;
  for (int round = 0; round < kShowRounds; ++round) shows.push_back(timeShow(window, control));
  std::printf("Show to drawn, after %d lines (ms, %d rounds):", answered, kShowRounds);
  for (const double show : shows) std::printf(" %.1f", show);
  std::sort(shows.begin(), shows.end());
  std::printf("; median %.1f (goal %.0f)\n", shows[shows.size() / 2], kShowGoalMs);
  printMemory(started.hProcess, "after Show, window shown");

  std::this_thread::sleep_for(500ms);
  std::printf("screenshot: %s\n", saveScreenshot(window, argv[3]) ? argv[3] : "not written");

  PostMessageW(window, WM_COMMAND, tavrin::gui::kQuitCommand, 0);
  if (WaitForSingleObject(started.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
  CloseHandle(started.hProcess);
  WSACleanup();
  return 0;
}
