#pragma once
// The link between the tray process and the console window's process: one stream socket that the
// console process inherits, carrying frames. A frame is a type byte, its payload's length as four
// bytes (little-endian) and the payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin::gui::link {

enum class Frame : char {
  Line = 'L',      // to the console: one write of the log, as written
  Show = 'S',      // to the console: show the window, centre it, and tell the page
  Minimise = 'M',  // to the console: iconify the window
  Command = 'C',   // to the console: a test command line (builds with the tests only)
  Closing = 'c',   // to the tray: the user closed the window
  Answer = 'A',    // to the tray: a test command's answer line
};

inline constexpr std::size_t kHeaderSize = 5;
// The descriptor under which the console process finds its end of the link.
inline constexpr int kConsoleFd = 3;

// A frame's first bytes, for a payload of `size` bytes.
std::array<char, kHeaderSize> frameHeader(Frame type, std::size_t size);
void appendFrame(std::string& out, Frame type, std::string_view payload);
// The payload's length that a frame's first kHeaderSize bytes give.
std::size_t payloadSize(std::string_view header);

// Cuts a byte stream into frames.
class FrameReader {
 public:
  using Handler = std::function<void(Frame type, std::string_view payload)>;
  // Adds bytes and calls `handle` for each frame they complete, in order.
  void feed(std::string_view bytes, const Handler& handle);

 private:
  std::string pending_;
};

// Writes all of `bytes` to a blocking socket; false when the peer is gone.
bool writeAll(int fd, std::string_view bytes);

}  // namespace tavrin::gui::link
