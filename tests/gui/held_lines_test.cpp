// The lines the console process holds for its page: one gzip member of a text that the page splits
// on NUL, then nothing more once the page has taken it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_lines.hpp"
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
    EXPECT_EQ(gunzip(held.take()), text) << name;
  }
}

TEST(HeldLines, OnceTakenNothingMoreIsHeld) {
  HeldLines held;
  ASSERT_TRUE(held.hold("before\n"));
  EXPECT_EQ(gunzip(held.take()), "before\n\0"s);
  EXPECT_FALSE(held.hold("after\n"));  // the caller sends it to the page as an event
  EXPECT_EQ(gunzip(held.take()), "");
}

}  // namespace
