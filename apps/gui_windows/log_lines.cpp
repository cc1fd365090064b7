/*
 * Splits written text into lines and turns its colour codes into style runs. All text goes into
 * one buffer without newlines, and index arrays say where each line ends and which run it begins
 * with, so `line` can cut out a copy by index. The current style and an unfinished escape carry
 * over between writes. One flag holds back further notices until the reader takes the count.
 */
#include "log_lines.hpp"

#include <algorithm>

namespace tavrin::gui {
namespace {

constexpr char kEscape = '\x1b';

// The end of the escape that starts `text`, past its final byte; npos while it is unfinished.
// A control sequence is ESC '[' parameters and one final byte from '@' to '~'; any other escape
// is ESC and one byte.
std::size_t escapeEnd(std::string_view text) {
  if (text.size() < 2) return std::string_view::npos;
  if (text[1] != '[') return 2;
  // Starts past the '[', which itself lies between '@' and '~'. ESC "[31m" gives 5.
  for (std::size_t at = 2; at < text.size(); ++at)
    if (text[at] >= '@' && text[at] <= '~') return at + 1;
  return std::string_view::npos;
}

}  // namespace

void LogLines::append(std::string_view written) {
  std::unique_lock lock(mutex_);
  addWritten(written);
  if (notified_ || !notify_ || lineEnds_.empty()) return;
  notified_ = true;
  // Copied and called without the lock, so that the callback may call back into this object.
  const std::function<void()> notify = notify_;
  lock.unlock();
  notify();
}

void LogLines::onAppended(std::function<void()> notify) {
  std::unique_lock lock(mutex_);
  notify_ = std::move(notify);
  notified_ = !lineEnds_.empty();
  if (!notified_) return;
  const std::function<void()> call = notify_;
  lock.unlock();
  call();
}

std::size_t LogLines::takeCount() {
  std::lock_guard lock(mutex_);
  // Cleared under the same lock as the count is read, so a line added later brings a new notice.
  notified_ = false;
  return lineEnds_.size();
}

void LogLines::addWritten(std::string_view written) {
  std::string joined;
  if (!unfinishedEscape_.empty()) {
    // `written` becomes a view of `joined`, which must therefore outlive the loop.
    joined = std::move(unfinishedEscape_) + std::string(written);
    unfinishedEscape_.clear();
    written = joined;
  }
  while (!written.empty()) {
    const std::size_t special = written.find_first_of("\n\x1b");
    addText(written.substr(0, special));
    if (special == std::string_view::npos) break;
    written.remove_prefix(special);
    if (written.front() == '\n') {
      endLine();
      written.remove_prefix(1);
      continue;
    }
    const std::size_t end = escapeEnd(written);
    if (end == std::string_view::npos) {
      unfinishedEscape_ = written;
      break;
    }
    // For ESC "[31m", `end` is 5 and the code passed on is "31". Other sequences are dropped.
    if (written[1] == '[' && written[end - 1] == 'm') setStyle(applyColourCode(style_, written.substr(2, end - 3)));
    written.remove_prefix(end);
  }
  // A pending escape keeps the line open, so the next write continues it.
  if (lineOpen_ && unfinishedEscape_.empty()) endLine();
}

void LogLines::addText(std::string_view text) {
  if (!lineOpen_) {
    lineOpen_ = true;
    lineRuns_.push_back(runs_.size());
    runs_.push_back({text_.size(), style_});
  }
  text_.append(text);
}

void LogLines::endLine() {
  addText({});
  lineEnds_.push_back(text_.size());
  lineOpen_ = false;
}

// A change at the same place as the last one replaces it; one that changes nothing adds nothing.
void LogLines::setStyle(const TextStyle& style) {
  style_ = style;
  if (!lineOpen_) return;
  if (runs_.back().start == text_.size()) {
    runs_.back().style = style;
    // Red, then green and red again at one place leaves two equal runs, so the second goes. The
    // line's first run stays, as it marks the line's start.
    if (runs_.size() - 1 > lineRuns_.back() && runs_[runs_.size() - 2].style == style) runs_.pop_back();
    return;
  }
  if (runs_.back().style != style) runs_.push_back({text_.size(), style});
}

std::size_t LogLines::count() const {
  std::lock_guard lock(mutex_);
  return lineEnds_.size();
}

StyledLine LogLines::line(std::size_t index) const {
  std::lock_guard lock(mutex_);
  const std::size_t start = runs_[lineRuns_[index]].start;
  const std::size_t end = lineEnds_[index];
  const std::size_t runsEnd = index + 1 < lineRuns_.size() ? lineRuns_[index + 1] : runs_.size();
  StyledLine line{text_.substr(start, end - start), {}};
  for (std::size_t run = lineRuns_[index]; run < runsEnd; ++run)
    if (runs_[run].start < end || run == lineRuns_[index])
      line.runs.push_back({runs_[run].start - start, runs_[run].style});
  return line;
}

}  // namespace tavrin::gui
