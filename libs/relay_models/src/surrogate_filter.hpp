#pragma once
// Rewrites each lone UTF-16 surrogate escape inside JSON strings ("\ud800" without its partner)
// to "\ufffd", the same number of bytes, so that the parser reads it as U+FFFD. Valid pairs and
// everything else pass unchanged. Works on a stream: bytes are held back only while undecided.
#include <string>
#include <string_view>

namespace tavrin::relay::detail {

class SurrogateFilter {
 public:
  // Appends the filtered form of bytes to out (possibly holding some back).
  void feed(std::string_view bytes, std::string& out);
  // At the end of the input: appends whatever is still held back, unchanged.
  void finish(std::string& out);

 private:
  enum class State { Outside, InString, Escape, Unicode };
  void take(char c, std::string& out);
  void completeUnicode(std::string& out);
  void releaseHighAsReplacement(std::string& out);

  State state_ = State::Outside;
  std::string held_;  // the escape being read: "\", "\u", "\u12" ...
  std::string high_;  // a complete high surrogate escape waiting for its low partner
};

}  // namespace tavrin::relay::detail
