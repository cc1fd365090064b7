#pragma once
// Splits one fuzz input into the pieces a target needs: single bytes and strings that end at a
// separator byte (or at the end of the input).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  // The next byte, 0 when none is left.
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The bytes up to the next separator (consumed, not returned), or all that is left.
  std::string_view until(char separator = '\n') {
    const auto end = rest_.find(separator);
    const auto piece = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return piece;
  }
  std::string_view rest() {
    const auto piece = rest_;
    rest_ = {};
    return piece;
  }

 private:
  std::string_view rest_;
};

// Cuts text into parts whose sizes come from seed bytes (1 to 16 bytes each, cycling), so that
// streaming code sees its input arrive in uneven pieces.
inline std::vector<std::string_view> chunks(std::string_view text, std::string_view seed) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (!text.empty()) {
    const std::size_t size = seed.empty() ? text.size() : 1 + static_cast<unsigned char>(seed[i++ % seed.size()]) % 16;
    parts.push_back(text.substr(0, size));
    text.remove_prefix(std::min(size, text.size()));
  }
  return parts;
}

// Stops the run with a report when a property of the code under test does not hold.
[[noreturn]] void fail(const char* what);
#define FUZZ_CHECK(condition)                                            \
  do {                                                                   \
    if (!(condition)) ::tavrin::fuzz::fail("check failed: " #condition); \
  } while (0)

}  // namespace tavrin::fuzz
