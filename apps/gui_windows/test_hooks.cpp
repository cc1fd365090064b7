/*
 * Answers WM_COPYDATA requests about what the program shows. The tray answer is the message's own
 * result, while the lines go back as text in a second WM_COPYDATA to the window named in wParam.
 * Each function checks dwData first and returns zero for a request of another kind.
 */
#include "test_hooks.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace tavrin::gui {
namespace {

std::string colourText(Colour colour) {
  if (colour == kNoColour) return "-";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06x", static_cast<unsigned>(colour));
  return digits;
}

std::string styleText(const TextStyle& style) {
  std::string flags;
  if (style.bold) flags += 'b';
  if (style.faint) flags += 'f';
  if (style.italic) flags += 'i';
  if (style.underline) flags += 'u';
  std::string text = "{";
  text.append(colourText(style.foreground)).append(",").append(colourText(style.background));
  text.append(",").append(flags).append("}");
  return text;
}

}  // namespace

LRESULT answerTrayImage(WORD trayImageResource, LPARAM lParam) {
  const auto* request = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (request == nullptr || request->dwData != kReadTrayImageRequest) return 0;
  return trayImageResource;
}

LRESULT answerReadLines(HWND control, const LogLines& lines, std::size_t top, WPARAM wParam, LPARAM lParam) {
  const auto* request = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  if (request == nullptr || request->dwData != kReadLinesRequest || request->cbData != sizeof(std::uint64_t))
    return FALSE;
  // The size check above guarantees eight bytes here; they are copied because lpData need not be
  // aligned. A first line at or past the count yields just the "top" line.
  std::uint64_t first = 0;
  std::memcpy(&first, request->lpData, sizeof first);
  std::string answer = "top " + std::to_string(top) + "\n";
  for (std::size_t index = first; index < lines.count(); ++index) {
    const StyledLine line = lines.line(index);
    for (std::size_t run = 0; run < line.runs.size(); ++run) {
      // A run stores only its start and so ends where the next begins: starts 0 and 5 in a 12-byte
      // text give bytes 0-4 and 5-11.
      const std::size_t end = run + 1 < line.runs.size() ? line.runs[run + 1].start : line.text.size();
      answer += styleText(line.runs[run].style);
      answer.append(line.text, line.runs[run].start, end - line.runs[run].start);
    }
    answer += '\n';
  }
  COPYDATASTRUCT reply{kReadLinesAnswer, static_cast<DWORD>(answer.size()), answer.data()};
  // SendMessageW returns only after the receiver has handled the message, so the local answer
  // outlives its use.
  SendMessageW(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(control),
               reinterpret_cast<LPARAM>(&reply));
  return TRUE;
}

}  // namespace tavrin::gui
