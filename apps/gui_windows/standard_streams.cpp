/*
 * Writes text to the process's standard handles and keeps log lines for the window. Both writers
 * and the dated report pass through writeTo, which drops text when there is no usable handle. No
 * failure reaches the caller: each write returns nullopt whatever became of the line.
 */
#include "standard_streams.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

#include "windows_ui.hpp"

namespace tavrin::gui {
namespace {

HANDLE handleOf(Stream stream) { return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

class StreamWriter final : public utils::Writer {
 public:
  explicit StreamWriter(Stream stream) : stream_(stream) {}
  std::optional<std::string> write(std::string_view line) override {
    writeTo(stream_, line);
    return std::nullopt;
  }

 private:
  Stream stream_;
};

class LogLinesWriter final : public utils::Writer {
 public:
  explicit LogLinesWriter(LogLines& lines) : lines_(lines) {}
  std::optional<std::string> write(std::string_view line) override {
    // Kept for the window first, so a slow reader of standard output can't delay the line's
    // arrival there.
    lines_.append(line);
    writeTo(Stream::Output, line);
    return std::nullopt;
  }

 private:
  // Only a reference, so the LogLines must outlive each writer made from it.
  LogLines& lines_;
};

}  // namespace

void writeTo(Stream stream, std::string_view text) {
  HANDLE handle = handleOf(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  // WriteFile may take fewer bytes than offered, so the loop moves on by what was written;
  // stopping at zero keeps it from spinning.
  while (!text.empty()) {
    DWORD written = 0;
    const auto part = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 20));
    if (!WriteFile(handle, text.data(), part, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

void reportDated(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  writeTo(Stream::Error, std::string(stamp).append(text).append("\n"));
}

void endProcess(int status) { std::_Exit(status); }

std::shared_ptr<utils::Writer> newLogLinesWriter(LogLines& lines) { return std::make_shared<LogLinesWriter>(lines); }

std::shared_ptr<utils::Writer> newStandardErrorWriter() { return std::make_shared<StreamWriter>(Stream::Error); }

}  // namespace tavrin::gui
