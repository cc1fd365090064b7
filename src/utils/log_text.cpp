#include "utils/log_text.hpp"

#include <array>
#include <cstdint>

#include "platform/time.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "utils/logger.hpp"

namespace tavrin::utils {
namespace logtext {
namespace {

// Writes value as exactly width decimal digits (value must fit) and returns the end.
char* putDigits(char* out, long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto ascii = [&out](unsigned char c) {
    switch (c) {
      case '"': out.append("\\\""); return;
      case '\\': out.append("\\\\"); return;
      case '\n': out.append("\\n"); return;
      case '\r': out.append("\\r"); return;
      case '\t': out.append("\\t"); return;
      default:
        if (c >= 0x20) {
          out.push_back(static_cast<char>(c));
          return;
        }
        text::appendUnicodeEscape(out, c);
    }
  };
  text::utf8::decode(
      s, ascii, [&out](std::string_view sequence) { out.append(sequence); }, [&out] { out.append("\\ufffd"); });
  out.push_back('"');
}

void appendLocalTime(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(when).time_since_epoch().count();
  const auto secondsPart = static_cast<time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
  const long millisPart = static_cast<long>(millis - static_cast<std::int64_t>(secondsPart) * 1000);
  const platform::CalendarTime local = platform::localTime(secondsPart);

  std::array<char, 40> buf{};
  char* p = buf.data();
  const long year = local.year;
  p = putDigits(p, year, year > 9999 ? 5 : 4);
  *p++ = '-';
  p = putDigits(p, local.month, 2);
  *p++ = '-';
  p = putDigits(p, local.day, 2);
  *p++ = 'T';
  p = putDigits(p, local.hour, 2);
  *p++ = ':';
  p = putDigits(p, local.minute, 2);
  *p++ = ':';
  p = putDigits(p, local.second, 2);
  *p++ = '.';
  p = putDigits(p, millisPart, 3);

  const long offset = local.utcOffset;
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    long minutes = offset / 60;  // seconds of the offset are dropped
    *p++ = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    p = putDigits(p, minutes / 60, 2);
    p = putDigits(p, minutes % 60, 2);
  }
  out.append(buf.data(), p);
}

}  // namespace logtext

std::string formatLocalTime(std::chrono::system_clock::time_point when) {
  std::string out;
  logtext::appendLocalTime(out, when);
  return out;
}

namespace {

// Writes the integer part of v at the front of buf (from the back), returns the new start.
std::size_t putInteger(char* buf, std::size_t w, std::uint64_t v) {
  do {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return w;
}

// Writes the fraction of v / 10^precision without trailing zeros (and without the point when
// the fraction is zero); leaves the whole part of v in v.
std::size_t putFraction(char* buf, std::size_t w, std::uint64_t& v, int precision) {
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(v % 10);
    printed = printed || digit != 0;
    if (printed) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (printed) buf[--w] = '.';
  return w;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds value) {
  // Built from the back, like the classic duration text: [-][Nh][Nm]N[.fff]s or N[.fff]ms/µs/ns.
  std::array<char, 40> buf{};
  std::size_t w = buf.size();
  const std::int64_t count = value.count();
  const bool negative = count < 0;
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);

  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u == 0) return "0s";
  if (u < kSecond) {
    buf[--w] = 's';
    int precision = 0;
    if (u < kMicro) {
      buf[--w] = 'n';
    } else if (u < kMilli) {
      precision = 3;
      buf[--w] = '\xB5';  // U+00B5 in UTF-8: C2 B5
      buf[--w] = '\xC2';
    } else {
      precision = 6;
      buf[--w] = 'm';
    }
    w = putFraction(buf.data(), w, u, precision);
    w = putInteger(buf.data(), w, u);
  } else {
    buf[--w] = 's';
    w = putFraction(buf.data(), w, u, 9);
    w = putInteger(buf.data(), w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = putInteger(buf.data(), w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = putInteger(buf.data(), w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf.data() + w, buf.size() - w);
}

}  // namespace tavrin::utils
