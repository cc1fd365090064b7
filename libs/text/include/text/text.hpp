#pragma once
// Small ASCII text helpers shared by every layer: case, hex digits, trimming, IP literals and
// the \u00XX escape. Header only and free of other dependencies, so that the models library,
// the agent and the desktop shell can all use it. Everything here works on bytes: bytes from
// 0x80 up are never letters, digits or white space.
// inet_pton comes from <arpa/inet.h> where it exists, else from Winsock's <ws2tcpip.h> (ws2_32).
#if __has_include(<arpa/inet.h>)
#include <arpa/inet.h>
#else
#include <ws2tcpip.h>
#endif

#include <string>
#include <string_view>

namespace tavrin::text {

constexpr char toLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerAscii(c);
  return out;
}

inline std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toUpperAscii(c);
  return out;
}

// Only the first byte lowered: "Connection refused" -> "connection refused", the way error
// causes are quoted after a colon.
inline std::string lowerFirst(std::string s) {
  if (!s.empty()) s[0] = toLowerAscii(s[0]);
  return s;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) return false;
  return true;
}

constexpr bool startsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// The value of a hex digit in either case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trimming by an explicit set of bytes; the named forms below say which set.
constexpr std::string_view trimStart(std::string_view s, std::string_view bytes) {
  const auto first = s.find_first_not_of(bytes);
  return first == std::string_view::npos ? std::string_view{} : s.substr(first);
}

constexpr std::string_view trimEnd(std::string_view s, std::string_view bytes) {
  const auto last = s.find_last_not_of(bytes);
  return last == std::string_view::npos ? std::string_view{} : s.substr(0, last + 1);
}

constexpr std::string_view trim(std::string_view s, std::string_view bytes) {
  return trimEnd(trimStart(s, bytes), bytes);
}

// HTTP's optional white space: spaces and tabs.
inline constexpr std::string_view kOptionalWhitespace = " \t";
// Every ASCII white-space byte: space, tab, LF, VT, FF, CR.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

constexpr std::string_view trimOptionalWhitespace(std::string_view s) { return trim(s, kOptionalWhitespace); }
constexpr std::string_view trimAsciiSpace(std::string_view s) { return trim(s, kAsciiSpace); }

// An IPv4 address in dotted-decimal form, or an IPv6 address without brackets or zone.
inline bool isIPv4Literal(const std::string& s) {
  in_addr address{};
  return inet_pton(AF_INET, s.c_str(), &address) == 1;
}

inline bool isIPv6Literal(const std::string& s) {
  in6_addr address{};
  return inet_pton(AF_INET6, s.c_str(), &address) == 1;
}

inline bool isIPLiteral(const std::string& s) { return isIPv4Literal(s) || isIPv6Literal(s); }

// Appends the six-byte escape \u00XX (lower-case hex) of a byte below 0x100, as both JSON and the
// log lines write control bytes. Out needs append(std::string_view) and push_back(char).
template <class Out>
void appendUnicodeEscape(Out& out, unsigned char c) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  out.append("\\u00");
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 0xF]);
}

}  // namespace tavrin::text
