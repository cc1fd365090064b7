// The lines the console process holds for its page: one gzip member of a text that the page splits
// on NUL, then nothing more once the page has taken it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/held_lines.hpp"
#include "net/gunzip.hpp"

namespace {

using tavrin::gui::HeldLines;
using namespace std::string_literals;

// The text of one whole gzip member; a failure when it is not one.
std::string gunzip(const std::string& member) {
  tavrin::net::Gunzip gunzip;
  auto text = gunzip.feed(member);
  EXPECT_TRUE(text) << "not gzip";
  EXPECT_TRUE(gunzip.finish()) << "an unfinished member";
  return text ? text.value() : std::string();
}

// More than one piece of text that is compressed at a time.
std::vector<std::string> manyLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 5000; ++i)
    lines.push_back("\x1b[32mINFO\x1b[0m\thealth check request received " + std::to_string(i) + "\n");
  return lines;
}

std::string nulEnded(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\0');
  return text;
}

TEST(HeldLines, TheTextSplitsBackIntoTheLinesInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"lines as logged", {"INFO\tone\n", "\x1b[31mred\x1b[0m\n"}, "INFO\tone\n\0\x1b[31mred\x1b[0m\n\0"s},
      {"empty lines keep their place", {"", "a", ""}, "\0a\0\0"s},
      {"a NUL in a line is not taken for the end of the line",
       {"a\0b\0"s, "\0"s},
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\0\xEF\xBF\xBD\0"s},
      {"many lines", manyLines(), nulEnded(manyLines())},
  };
  for (const auto& [name, lines, text] : cases) {
    HeldLines held;
    for (const auto& line : lines) EXPECT_TRUE(held.hold(line)) << name;
    EXPECT_EQ(gunzip(held.take().compressed), text) << name;
  }
}

// The page trusts the answer and then searches the lines for no other escape, so a wrong "only
// colour codes" would leave its colours wrong.
TEST(HeldLines, SaysWhetherEveryEscapeIsACompleteColourCode) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool colourCodesOnly;
  };
  const std::vector<Case> cases = {
      {"no lines", {}, true},
      {"no escapes", {"plain\n", ""}, true},
      {"the logger's codes", manyLines(), true},
      {"codes with several numbers, and none", {"\x1b[1;38;5;208mx\x1b[m\n"}, true},
      {"a code that is not a colour code", {"\x1b[32mok\x1b[0m\n", "\x1b[2Kcleared\n"}, false},
      {"a code split across two lines", {"\x1b[3", "1mred\n"}, false},
      {"a NUL inside a code", {"\x1b[3\0001m\n"s}, false},
      {"an escape at the end of a line", {"text\x1b"}, false},
      {"an escape then not a bracket", {"\x1b]8;;http://x\x1b\\link\n"}, false},
      {"a code with another character", {"\x1b[3 1m\n"}, false},
  };
  for (const auto& [name, lines, colourCodesOnly] : cases) {
    HeldLines held;
    for (const auto& line : lines) held.hold(line);
    EXPECT_EQ(held.take().colourCodesOnly, colourCodesOnly) << name;
  }
  HeldLines held;  // the answer is of the lines taken, not of those before
  held.hold("\x1b[2K");
  EXPECT_FALSE(held.take().colourCodesOnly);
  EXPECT_TRUE(held.take().colourCodesOnly);
}

TEST(HeldLines, OnceTakenNothingMoreIsHeld) {
  HeldLines held;
  ASSERT_TRUE(held.hold("before\n"));
  EXPECT_EQ(gunzip(held.take().compressed), "before\n\0"s);
  EXPECT_FALSE(held.hold("after\n"));  // the caller sends it to the page as an event
  EXPECT_EQ(gunzip(held.take().compressed), "");
}

}  // namespace
