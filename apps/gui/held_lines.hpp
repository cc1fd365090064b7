#pragma once
// The lines that reach the console process before its page asks for them. The page takes them all
// in one answer, as one text: far cheaper for a day of lines than events, which the web engine
// converts and copies several times on the way. Lines that come after that go to the page as events.
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::gui {

class HeldLines {
 public:
  // Any thread. Keeps the line while the page has not taken the held lines; false once it has.
  bool hold(std::string_view line);
  // Any thread. The held lines, each followed by a NUL byte (one in a line is written as U+FFFD, so
  // that the page can split the text on NUL); from then on `hold` keeps nothing.
  std::string take();

 private:
  std::mutex mutex_;
  std::string text_;
  bool taken_ = false;
};

}  // namespace tavrin::gui
