/*
 * Runs the ASCII text helpers over tables of inputs and expected results. The rows sit at the
 * edges, such as bytes next to the letters and digits, bytes from 0x80 up, and empty input. The
 * loops use EXPECT, so a failing row is reported with its input and the rest still run. To cover
 * another case, add a row.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

namespace tavrin::text {
namespace {

// Only A-Z and a-z change case: the bytes next to them and bytes from 0x80 up stay as they are
// (0xC0 and 0xE0 differ by 0x20 too, and '@'/'`', '['/'{' sit beside the letters).
TEST(Text, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view input;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Content-Type", "content-type", "CONTENT-TYPE"},
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"\xC0\xE0\xC3\xA9", "\xC0\xE0\xC3\xA9", "\xC0\xE0\xC3\xA9"},
      {"0-9_~ \t", "0-9_~ \t", "0-9_~ \t"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowerAscii(c.input), c.lower) << c.input;
    EXPECT_EQ(upperAscii(c.input), c.upper) << c.input;
  }
  // Only the first character may change: the R in "connection Refused" stays, and empty input has
  // no first character to touch.
  EXPECT_EQ(lowerFirst("Connection refused"), "connection refused");
  EXPECT_EQ(lowerFirst("connection Refused"), "connection Refused");
  EXPECT_EQ(lowerFirst(""), "");
}

TEST(Text, ComparesIgnoringAsciiCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},           {"gzip", "GZip", true},  {"100-continue", "100-Continue", true},
      {"gzip", "gzip ", false}, {"gzip", "gzi", false},  {"@", "`", false},
      {"[", "{", false},        {"\xC0", "\xE0", false}, {"bytes=", "BYTES=", true},
  };
  // Each pair is compared both ways round, so a shorter text must not equal a longer one from
  // either side. '@' (0x40) and '`' (0x60) differ only in bit 0x20, so masking that bit without
  // checking for a letter would fail here.
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(startsWithIgnoreCase("Bytes=0-1", "bytes="));
  // The text is shorter than the prefix, so it must be refused although every character it has
  // matches.
  EXPECT_FALSE(startsWithIgnoreCase("byte", "bytes="));
  EXPECT_FALSE(startsWithIgnoreCase("bytes:0-1", "bytes="));
}

TEST(Text, ReadsHexDigitsOfEitherCase) {
  struct Case {
    char digit;
    int value;
  };
  // -1 marks a byte that is no digit, since 0 is the value of '0'. '/' and ':' enclose the decimal
  // digits. 0xC1 is 'A' with the top bit set, and is negative where char is signed.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},   {'G', -1},
                        {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}, {'\xC1', -1}};
  for (const auto& c : cases) EXPECT_EQ(hexValue(c.digit), c.value) << static_cast<int>(c.digit);
}

TEST(Text, TrimsOnlyTheNamedWhiteSpace) {
  struct Case {
    std::string_view input;
    std::string_view optionalWhitespace;
    std::string_view asciiSpace;
  };
  // Optional whitespace is space and tab; ASCII space adds \r, \n, \v and \f. In " \r value \r "
  // the first trim takes the outer spaces and stops at each \r, leaving the spaces inside.
  const Case cases[] = {
      {"", "", ""},
      {" \t ", "", ""},
      {"a", "a", "a"},
      {" \ta b\t ", "a b", "a b"},
      {"\r\n\v\fvalue\f\v\n\r", "\r\n\v\fvalue\f\v\n\r", "value"},
      {" \r value \r ", "\r value \r", "value"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a no-break space byte is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimOptionalWhitespace(c.input), c.optionalWhitespace) << c.input;
    EXPECT_EQ(trimAsciiSpace(c.input), c.asciiSpace) << c.input;
  }
  EXPECT_EQ(trimStart("--a--", "-"), "a--");
  EXPECT_EQ(trimEnd("--a--", "-"), "--a");
}

TEST(Text, RecognisesIPLiterals) {
  struct Case {
    const char* text;
    bool v4;
    bool v6;
  };
  // Only the bare address counts: brackets, a zone such as %eth0 or a port make it no literal. An
  // IPv4-mapped address is IPv6 only.
  const Case cases[] = {
      {"127.0.0.1", true, false}, {"0.0.0.0", true, false},       {"::1", false, true},
      {"::", false, true},        {"fe80::1:2", false, true},     {"::ffff:10.0.0.1", false, true},
      {"[::1]", false, false},    {"fe80::1%eth0", false, false}, {"256.0.0.1", false, false},
      {"1.2.3", false, false},    {"localhost", false, false},    {"127.0.0.1:80", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIPv4Literal(c.text), c.v4) << c.text;
    EXPECT_EQ(isIPv6Literal(c.text), c.v6) << c.text;
    EXPECT_EQ(isIPLiteral(c.text), c.v4 || c.v6) << c.text;
  }
}

TEST(Text, EscapesABytePerSixByteUnicodeEscape) {
  struct Case {
    unsigned char byte;
    std::string_view escape;
  };
  const Case cases[] = {{0x00, "\\u0000"}, {0x07, "\\u0007"}, {0x1F, "\\u001f"},
                        {'<', "\\u003c"},  {0x7F, "\\u007f"}, {0xFF, "\\u00ff"}};
  for (const auto& c : cases) {
    std::string out = "x";
    appendUnicodeEscape(out, c.byte);
    EXPECT_EQ(out, std::string("x").append(c.escape)) << static_cast<int>(c.byte);
  }
}

}  // namespace
}  // namespace tavrin::text
