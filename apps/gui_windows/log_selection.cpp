/*
 * Keeps a selection in drawn columns and turns it back into characters when it is copied.
 * selectedText walks from the earlier end to the later, asks columnsOf which columns of each line
 * belong, and maps them to string indices, because a tab is one character but up to 8 columns
 * wide. expandTabs uses the same tab arithmetic for drawing, so the two must change together.
 */
#include "log_selection.hpp"

#include <algorithm>

namespace tavrin::gui {
namespace {

// The index in `text` of the first character drawn at or after `column`.
std::size_t indexAtColumn(const std::wstring& text, std::size_t column) {
  std::size_t drawn = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (drawn >= column) return index;
    // At column 3 a tab adds 8 - 3 = 5 and reaches 8; at column 8 it adds a full 8, so a tab
    // always has some width.
    drawn += text[index] == L'\t' ? kTabSize - drawn % kTabSize : 1;
  }
  return text.size();
}

}  // namespace

void LogSelection::selectAll(std::size_t lines) {
  anchor_ = {0, 0};
  // The largest size_t lies beyond any drawn column, so indexAtColumn returns the text's size and
  // a copy takes the last line whole.
  caret_ = lines == 0 ? TextPosition{} : TextPosition{lines - 1, static_cast<std::size_t>(-1)};
}

std::optional<std::pair<std::size_t, std::optional<std::size_t>>> LogSelection::columnsOf(std::size_t line) const {
  const TextPosition first = this->first();
  const TextPosition last = this->last();
  if (first == last || line < first.line || line > last.line) return std::nullopt;
  const std::size_t from = line == first.line ? first.column : 0;
  if (line != last.line) return std::pair{from, std::optional<std::size_t>()};
  // A selection that ends at column 0 takes nothing from that line, yet the line before it still
  // reports an open end.
  if (last.column <= from) return std::nullopt;
  return std::pair{from, std::optional<std::size_t>(last.column)};
}

std::wstring expandTabs(const std::wstring& text, std::size_t& column) {
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t character : text) {
    if (character == L'\t') {
      const std::size_t spaces = kTabSize - column % kTabSize;
      out.append(spaces, L' ');
      column += spaces;
    } else {
      out.push_back(character);
      ++column;
    }
  }
  return out;
}

std::wstring selectedText(const LogSelection& selection, const std::function<std::wstring(std::size_t)>& lineText) {
  std::wstring out;
  if (selection.empty()) return out;
  for (std::size_t line = selection.first().line; line <= selection.last().line; ++line) {
    const auto columns = selection.columnsOf(line);
    if (!columns) continue;
    const std::wstring text = lineText(line);
    const std::size_t from = indexAtColumn(text, columns->first);
    const std::size_t to = columns->second ? indexAtColumn(text, *columns->second) : text.size();
    out.append(text, from, to - from);
    // Only a line that the selection runs past gets a break, so a copy that ends within a line has
    // none after it.
    if (!columns->second) out.append(L"\r\n");
  }
  return out;
}

}  // namespace tavrin::gui
