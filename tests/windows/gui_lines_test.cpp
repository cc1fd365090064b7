// The log window's lines: colour codes read as the Linux page reads them, styles carried from line
// to line, and the colours that the window draws.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "log_lines.hpp"
#include "log_selection.hpp"
#include "text_style.hpp"

namespace {

using tavrin::gui::Colour;
using tavrin::gui::kNoColour;
using tavrin::gui::LogLines;
using tavrin::gui::TextStyle;

// Gives six lower-case hex digits padded with zeros, so 0x00BB00 reads "00bb00", or "-" for
// kNoColour, which keeps an unset colour distinct from black, "000000".
std::string colourText(Colour colour) {
  if (colour == kNoColour) return "-";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06x", static_cast<unsigned>(colour));
  return digits;
}

// Each run as "{foreground,background,flags}text".
std::string describe(const tavrin::gui::StyledLine& line) {
  // A line without runs would come out as an empty string. The cases expect "{-,-,}" for an empty
  // line, so even that line must hold one run.
  std::string out;
  for (std::size_t run = 0; run < line.runs.size(); ++run) {
    const TextStyle& style = line.runs[run].style;
    out.append("{").append(colourText(style.foreground)).append(",").append(colourText(style.background));
    // The flags stand in the fixed order b, f, i, u, whatever order the codes came in, and the
    // expected strings must keep to it.
    out.append(",").append(style.bold ? "b" : "").append(style.faint ? "f" : "");
    out.append(style.italic ? "i" : "").append(style.underline ? "u" : "").append("}");
    // A run stores only its start, so it ends where the next one starts, and the last ends with
    // the text. For "ab" with runs at 0 and 1, the first takes one character up to 1 and the
    // second one up to the size, 2.
    const std::size_t end = run + 1 < line.runs.size() ? line.runs[run + 1].start : line.text.size();
    out.append(line.text, line.runs[run].start, end - line.runs[run].start);
  }
  return out;
}

struct LinesCase {
  const char* name;
  std::vector<std::string> writes;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const LinesCase& testCase, std::ostream* out) { *out << testCase.name; }

class LogLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LogLinesTest, ReadsColourCodesAsThePageDoes) {
  LogLines lines;
  // Each string is a separate append, so a case can end a write in the middle of a line or of an
  // escape sequence.
  for (const std::string& written : GetParam().writes) lines.append(written);
  std::vector<std::string> described;
  for (std::size_t index = 0; index < lines.count(); ++index) described.push_back(describe(lines.line(index)));
  EXPECT_EQ(described, GetParam().lines);
}

// A write's end closes a line even without a newline, but not when it falls inside an escape:
// "a\x1b[3" and "2mb\n" make one line. Palette colour 196 is 16 + 36 * 5, full red, and 244 is the
// grey 8 + 10 * 12 = 128, or 0x80. The values 300 and 256 exceed 255, so their codes start no new
// run. The literal before "7c" is split because \x would otherwise take those characters as
// further hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLinesTest,
    ::testing::Values(
        LinesCase{"LoggerLine",
                  {"2026-01-02T03:04:05.006Z\t\x1b[32mINFO\x1b[0m\tstarted\t{\"port\": 43900}\n"},
                  {"{-,-,}2026-01-02T03:04:05.006Z\t{00bb00,-,}INFO{-,-,}\tstarted\t{\"port\": 43900}"}},
        LinesCase{
            "StyleCarriesToTheNextLine", {"\x1b[31mred\n", "still red\n"}, {"{bb0000,-,}red", "{bb0000,-,}still red"}},
        LinesCase{"SeveralLinesInOneWrite", {"one\ntwo\n\n"}, {"{-,-,}one", "{-,-,}two", "{-,-,}"}},
        LinesCase{"WriteWithoutNewlineIsALine", {"one", "two\n"}, {"{-,-,}one", "{-,-,}two"}},
        LinesCase{"EscapeSplitAcrossWrites", {"a\x1b[3", "2mb\n"}, {"{-,-,}a{00bb00,-,}b"}},
        LinesCase{"PaletteTrueColourAndBright",
                  {"\x1b[38;5;196mX\x1b[48;2;1;2;3mY\x1b[94mZ\x1b[38;5;244mG\n"},
                  {"{ff0000,-,}X{ff0000,010203,}Y{5555ff,010203,}Z{808080,010203,}G"}},
        LinesCase{"OutOfRangeColoursChangeNothing", {"\x1b[38;5;300mA\x1b[38;2;1;2;256mB\n"}, {"{-,-,}AB"}},
        LinesCase{"Styles",
                  {"\x1b[1;2;3;4mA\x1b[22mB\x1b[23;24mC\x1b[1mD\x1b[21mE\n"},
                  {"{-,-,bfiu}A{-,-,iu}B{-,-,}C{-,-,b}D{-,-,}E"}},
        LinesCase{"ResetsEmptyAndZero",
                  {"\x1b[33;44mA\x1b[mB\x1b[35mC\x1b[0mD\x1b[39;49mE\n"},
                  {"{bbbb00,0000bb,}A{-,-,}B{bb00bb,-,}C{-,-,}DE"}},
        LinesCase{
            "DefaultColoursAloneReset", {"\x1b[36;46mA\x1b[39mB\x1b[49mC\n"}, {"{00bbbb,00bbbb,}A{-,00bbbb,}B{-,-,}C"}},
        LinesCase{"OtherEscapesAreDropped",
                  {"a\x1b[2Kb\x1b"
                   "7c\n"},
                  {"{-,-,}abc"}},
        LinesCase{"ColourAtALinesStartIsItsFirstRun", {"\x1b[33mwarn\x1b[0m\n"}, {"{bbbb00,-,}warn"}},
        LinesCase{"Utf8TextKept", {"\x1b[32m\xE2\x9C\x85 ready\x1b[0m\n"}, {"{00bb00,-,}\xE2\x9C\x85 ready"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ColourCase {
  const char* name;
  TextStyle style;
  Colour drawn;
};

void PrintTo(const ColourCase& testCase, std::ostream* out) { *out << testCase.name; }

class DrawnColourTest : public ::testing::TestWithParam<ColourCase> {};

// The page's text is white at 90% over its background; faint text is at 70% over what is behind it.
TEST_P(DrawnColourTest, MatchesThePage) { EXPECT_EQ(tavrin::gui::drawnForeground(GetParam().style), GetParam().drawn); }

// Over the page's background of 27, 38, 54, faint red gives 187 * 0.7 + 27 * 0.3 = 139, then 11
// and 16, which is 0x8B0B10. With a background of its own the text is blended with that instead:
// white on black gives 178.5, rounded up to 0xB3.
INSTANTIATE_TEST_SUITE_P(Cases, DrawnColourTest,
                         ::testing::Values(ColourCase{"PageText", {}, 0xE8E9EB},
                                           ColourCase{"Green", {.foreground = 0x00BB00}, 0x00BB00},
                                           ColourCase{"FaintPageText", {.faint = true}, 0xABAFB5},
                                           ColourCase{"FaintRed", {.foreground = 0xBB0000, .faint = true}, 0x8B0B10},
                                           ColourCase{"FaintOnABackground",
                                                      {.foreground = 0xFFFFFF, .background = 0x000000, .faint = true},
                                                      0xB3B3B3}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Positions are {line, column}, and `to` may lie before `from`, as in a drag upwards.
struct SelectionCase {
  const char* name;
  std::vector<std::wstring> lines;
  tavrin::gui::TextPosition from;
  tavrin::gui::TextPosition to;
  std::wstring text;
};

void PrintTo(const SelectionCase& testCase, std::ostream* out) { *out << testCase.name; }

class SelectionTextTest : public ::testing::TestWithParam<SelectionCase> {};

// Columns are where the text is drawn: a tab reaches the next stop of 8, and is copied as a tab.
TEST_P(SelectionTextTest, CopiesWhatIsSelected) {
  tavrin::gui::LogSelection selection;
  selection.start(GetParam().from);
  selection.extendTo(GetParam().to);
  const auto& lines = GetParam().lines;
  // The text is fetched line by line through the callback, and at() throws if a line outside the
  // case's list is asked for.
  EXPECT_EQ(tavrin::gui::selectedText(selection, [&](std::size_t index) { return lines.at(index); }), GetParam().text);
}

// The later column is excluded: 2 to 5 of "abcdefg" gives "cde". In "a\tb\tc" the first tab fills
// columns 1 to 7, so "b" is at column 8. A column past a line's end takes the rest of that line.
// The surrogate pair counts as two columns, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTextTest,
    ::testing::Values(SelectionCase{"WithinALine", {L"abcdefg"}, {0, 2}, {0, 5}, L"cde"},
                      SelectionCase{"Backwards", {L"abcd", L"wxyz"}, {1, 3}, {0, 1}, L"bcd\r\nwxy"},
                      SelectionCase{"Empty", {L"abcd"}, {0, 2}, {0, 2}, L""},
                      SelectionCase{"PastTheEndOfALine", {L"ab", L"cd"}, {0, 1}, {1, 9}, L"b\r\ncd"},
                      SelectionCase{"AfterATab", {L"a\tb\tc"}, {0, 8}, {0, 9}, L"b"},
                      SelectionCase{"AcrossATab", {L"a\tb"}, {0, 0}, {0, 9}, L"a\tb"},
                      SelectionCase{"SurrogatePair", {L"x\U0001F600y"}, {0, 1}, {0, 3}, L"\U0001F600"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SelectionText, SelectAllTakesEveryLineWhole) {
  tavrin::gui::LogSelection selection;
  // Only the number of lines is passed, so the end of the last line has to come from its text when
  // it is copied. No line break follows that line.
  selection.selectAll(3);
  const std::vector<std::wstring> lines{L"one", L"two\tx", L"three"};
  EXPECT_EQ(tavrin::gui::selectedText(selection, [&](std::size_t index) { return lines.at(index); }),
            L"one\r\ntwo\tx\r\nthree");
}

}  // namespace
