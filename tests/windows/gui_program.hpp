#pragma once
// One run of tavrin-agent-gui.exe for the tests that drive it: started with its standard output and
// error in files, ended at the test's end; its window found, its log control's lines read through
// the test builds' WM_COPYDATA answer; and requests that make the agent log.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_view.hpp"
#include "main_window.hpp"
#include "support/eventually.hpp"
#include "support/raw_client.hpp"
#include "support/temp_folder.hpp"
#include "test_hooks.hpp"
#include "windows_ui.hpp"

namespace tavrin::gui_test {

using namespace std::chrono_literals;
using tavrin::testing::eventually;

inline constexpr auto kStartLimit = 30s;

// The answers that reach the test's own window.
inline std::string lastAnswer;

inline LRESULT CALLBACK receiverProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data->dwData != tavrin::gui::kReadLinesAnswer) return FALSE;
    lastAnswer.assign(static_cast<const char*>(data->lpData), data->cbData);
    return TRUE;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

inline HWND receiverWindow() {
  static HWND window = [] {
    WNDCLASSW type{};
    type.lpfnWndProc = receiverProcedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"TavrinTestReceiver";
    RegisterClassW(&type);
    return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  }();
  return window;
}

// One run of the program, with its standard output and error in files; ended at the test's end.
class GuiProgram {
 public:
  explicit GuiProgram(std::uint16_t port) : port_(port) {
    output_ = folder_.path() / "output.txt";
    error_ = folder_.path() / "error.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(output_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(error_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" TAVRIN_GUI_PROGRAM_W L"\" --port " + std::to_wstring(port);
    PROCESS_INFORMATION started{};
    started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &started) != FALSE;
    CloseHandle(out);
    CloseHandle(err);
    if (!started_) return;
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
  }
  ~GuiProgram() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  GuiProgram(const GuiProgram&) = delete;
  GuiProgram& operator=(const GuiProgram&) = delete;

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }

  // The program's main window, once it has one.
  HWND window() {
    if (window_ == nullptr) {
      for (HWND candidate = nullptr;
           (candidate = FindWindowExW(nullptr, candidate, tavrin::gui::kMainWindowClass, nullptr)) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(candidate, &owner);
        if (owner == processId_) window_ = candidate;
      }
    }
    return window_;
  }
  bool waitForVisibleWindow() {
    return eventually([this] { return window() != nullptr && IsWindowVisible(window()); }, kStartLimit);
  }

  // The log control's lines as the test hook writes them, one per text line.
  std::vector<std::string> lines() { return readControl().lines; }
  // The first line the control shows.
  std::size_t topLine() { return readControl().top; }

  struct ControlState {
    std::size_t top = 0;
    std::vector<std::string> lines;
  };
  ControlState readControl() {
    HWND control = FindWindowExW(window(), nullptr, tavrin::gui::kLogViewClass, nullptr);
    std::uint64_t first = 0;
    COPYDATASTRUCT request{tavrin::gui::kReadLinesRequest, sizeof first, &first};
    lastAnswer.clear();
    if (control == nullptr || !SendMessageW(control, WM_COPYDATA, reinterpret_cast<WPARAM>(receiverWindow()),
                                            reinterpret_cast<LPARAM>(&request)))
      return {};
    ControlState state;
    std::istringstream text(lastAnswer);
    std::string word;
    text >> word >> state.top;
    text.ignore(1);
    for (std::string line; std::getline(text, line);) state.lines.push_back(line);
    return state;
  }
  // True once some line holds each of `texts`, in this order (each after the one before).
  bool waitForLines(const std::vector<std::string>& texts) {
    return eventually([&] { return linesInOrder(lines(), texts); }, kStartLimit, 50ms);
  }
  static bool linesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
    std::size_t next = 0;
    for (const std::string& line : lines)
      if (next < texts.size() && line.find(texts[next]) != std::string::npos) ++next;
    return next == texts.size();
  }

  // The exit status once the program has ended within `limit`; -1 while it runs.
  int exitStatus(std::chrono::milliseconds limit = kStartLimit) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<int>(status);
  }
  std::string standardError() const { return readFile(error_); }
  std::string standardOutput() const { return readFile(output_); }

 private:
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  tavrin::testing::TempFolder folder_{"gui-program"};
  std::filesystem::path output_, error_;
  std::uint16_t port_;
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD processId_ = 0;
  HWND window_ = nullptr;
};

inline void getHealth(std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  tavrin::testing::rawExchange("127.0.0.1", port,
                               "GET /health HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

inline void postBadExecuteRequest(std::uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  tavrin::testing::rawExchange(
      "127.0.0.1", port,
      "POST /execute-request HTTP/1.1\r\nHost: " + host +
          "\r\nContent-Type: application/json\r\nContent-Length: 1\r\nConnection: close\r\n\r\n{");
}

}  // namespace tavrin::gui_test
