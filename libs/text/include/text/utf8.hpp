#pragma once
// UTF-8 validation shared by the text escapers: a byte that does not start a valid sequence
// counts as one invalid byte, so each gets its own replacement character.
#include <cstddef>
#include <string_view>

namespace tavrin::text::utf8 {

// The length (2 to 4) of the valid multi-byte sequence at the start of s, or 0 when s[0] does
// not start one (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF or a truncated sequence). s must not be empty; s[0] is expected to be 0x80 or above.
inline std::size_t sequenceLength(std::string_view s) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Walks s in order: ascii(c) for each byte below 0x80, valid(sequence) for each valid
// multi-byte sequence, invalid() for each byte that is not part of one.
template <class Ascii, class Valid, class Invalid>
void decode(std::string_view s, Ascii&& ascii, Valid&& valid, Invalid&& invalid) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ascii(c);
      ++i;
    } else if (const std::size_t length = sequenceLength(s.substr(i)); length != 0) {
      valid(s.substr(i, length));
      i += length;
    } else {
      invalid();
      ++i;
    }
  }
}

}  // namespace tavrin::text::utf8
