#include "held_lines.hpp"

#include <utility>

namespace tavrin::gui {

bool HeldLines::hold(std::string_view line) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  std::lock_guard lock(mutex_);
  if (taken_) return false;
  for (std::size_t nul = line.find('\0'); nul != std::string_view::npos; nul = line.find('\0')) {
    text_.append(line.substr(0, nul));
    text_.append(kReplacement);
    line.remove_prefix(nul + 1);
  }
  text_.append(line);
  text_.push_back('\0');
  return true;
}

std::string HeldLines::take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  return std::exchange(text_, {});
}

}  // namespace tavrin::gui
