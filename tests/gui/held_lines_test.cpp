// The lines the console process holds for its page: one text that the page splits on NUL, then
// nothing more once the page has taken it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "held_lines.hpp"

namespace {

using tavrin::gui::HeldLines;
using namespace std::string_literals;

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
  };
  for (const auto& [name, lines, text] : cases) {
    HeldLines held;
    for (const auto& line : lines) EXPECT_TRUE(held.hold(line)) << name;
    EXPECT_EQ(held.take(), text) << name;
  }
}

TEST(HeldLines, OnceTakenNothingMoreIsHeld) {
  HeldLines held;
  ASSERT_TRUE(held.hold("before\n"));
  EXPECT_EQ(held.take(), "before\n\0"s);
  EXPECT_FALSE(held.hold("after\n"));  // the caller sends it to the page as an event
  EXPECT_EQ(held.take(), "");
}

}  // namespace
