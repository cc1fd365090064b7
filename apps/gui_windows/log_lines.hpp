#pragma once
// Every line of the log since start, as the log window draws them: the text without its colour
// codes and, beside it, where each style begins. Written from any thread; the window reads only
// the lines it shows.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "text_style.hpp"

namespace tavrin::gui {

struct StyledRun {
  std::size_t start = 0;  // in the line's text
  TextStyle style;
  bool operator==(const StyledRun&) const = default;
};

struct StyledLine {
  std::string text;             // UTF-8, without colour codes
  std::vector<StyledRun> runs;  // the first starts at 0; each ends where the next starts
};

class LogLines {
 public:
  // Any thread. Each line of `written` (split at '\n'; a final '\n' ends the last line) becomes a
  // line. Styles carry on from line to line, as on the page; an escape that `written` leaves
  // unfinished is completed by the next write.
  void append(std::string_view written);

  std::size_t count() const;

  // `notify` is called (on the appending thread) after an append once the reader has called
  // takeCount since the last call, so that a burst of lines wakes the reader once. Called at once
  // when lines are already there.
  void onAppended(std::function<void()> notify);
  // count(), and the next append notifies again.
  std::size_t takeCount();
  // The line at `index` (< count()).
  StyledLine line(std::size_t index) const;

 private:
  void addWritten(std::string_view written);
  void addText(std::string_view text);
  void endLine();
  void setStyle(const TextStyle& style);

  mutable std::mutex mutex_;
  std::string text_;                   // every line's text, one after the other
  std::vector<std::size_t> lineEnds_;  // where each line's text ends in text_
  std::vector<StyledRun> runs_;        // every style change, its start in text_
  std::vector<std::size_t> lineRuns_;  // each line's first run in runs_
  bool lineOpen_ = false;
  TextStyle style_;
  std::string unfinishedEscape_;
  std::function<void()> notify_;
  bool notified_ = false;  // the reader has not taken the count since the last notice
};

}  // namespace tavrin::gui
