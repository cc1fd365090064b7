#pragma once
// The log control's selection: from where the mouse went down (or the keyboard started) to where
// it is now, in lines and the columns they are drawn in (a tab reaches the next stop of 8).
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::gui {

inline constexpr std::size_t kTabSize = 8;

struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  bool operator==(const TextPosition&) const = default;
  bool operator<(const TextPosition& other) const {
    return line != other.line ? line < other.line : column < other.column;
  }
};

class LogSelection {
 public:
  void start(TextPosition at) { anchor_ = caret_ = at; }
  void extendTo(TextPosition at) { caret_ = at; }
  // Every line of `lines`, to the end of the last.
  void selectAll(std::size_t lines);
  bool empty() const { return anchor_ == caret_; }
  TextPosition caret() const { return caret_; }
  TextPosition first() const { return std::min(anchor_, caret_); }
  TextPosition last() const { return std::max(anchor_, caret_); }

  // The columns of `line` that are selected, [first, second); second is nullopt when the selection
  // goes on past the line's end. Nothing when the line holds none of it.
  std::optional<std::pair<std::size_t, std::optional<std::size_t>>> columnsOf(std::size_t line) const;

 private:
  TextPosition anchor_;
  TextPosition caret_;
};

// `text` as it is drawn: each tab replaced by the spaces up to the next stop. `column`: where the
// text starts in its line; moved past it.
std::wstring expandTabs(const std::wstring& text, std::size_t& column);

// The selected text, its lines joined by CR LF; lineText(index) gives a line's text.
std::wstring selectedText(const LogSelection& selection, const std::function<std::wstring(std::size_t)>& lineText);

}  // namespace tavrin::gui
