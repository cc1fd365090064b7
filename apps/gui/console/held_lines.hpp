#pragma once
// The lines that reach the console process before its page asks for them. The page takes them all
// in one answer: far cheaper for a day of lines than events, which the web engine converts and
// copies several times on the way. Lines that come after that go to the page as events.
//
// They are kept compressed (gzip, compressed as they come): the web engine hands a page's answer
// over in small pieces at some cost each, so a tenth of the bytes reaches the page in about half
// the time, decompression included; and the console holds a tenth of the memory meanwhile.
#include <mutex>
#include <string>
#include <string_view>

#include "utils/zlib.hpp"

namespace tavrin::gui {

class HeldLines {
 public:
  struct Taken {
    // One gzip member of the lines' text, each line followed by a NUL byte (one in a line is
    // written as U+FFFD, so that the page can split the text on NUL).
    std::string compressed;
    // Whether every escape in the lines begins a colour code (ESC, "[", digits and ";", "m") that
    // ends within its line. The page then carries its colour state past a day of lines from their
    // last resets alone, without searching the whole text for other escapes, which its script
    // engine's interpreter does slowly.
    bool colourCodesOnly = true;
  };

  // Any thread. Keeps the line while the page has not taken the held lines; false once it has.
  bool hold(std::string_view line);
  // Any thread. The held lines; from then on `hold` keeps nothing, and a later call gives an empty
  // member.
  Taken take();

 private:
  std::mutex mutex_;
  // The fastest level: the text of log lines still shrinks to about a tenth. It fails only when
  // memory runs out, and then nothing is written: the page gets no held lines, and still starts.
  utils::zlib::Deflater deflate_{utils::zlib::Format::Gzip, 1};
  std::string pending_;  // text not yet compressed, compressed in pieces of some size
  std::string compressed_;
  bool colourCodesOnly_ = true;
  bool taken_ = false;
};

}  // namespace tavrin::gui
