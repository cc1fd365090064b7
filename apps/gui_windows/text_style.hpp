#pragma once
// The colours and styles of log text as the Linux log page shows them: the page converts colour
// codes with ansi_up's default settings, and these are its rules and its palette.
#include <cstdint>
#include <string_view>

namespace tavrin::gui {

// 0xRRGGBB, or kNoColour for the page's own colour.
using Colour = std::uint32_t;
inline constexpr Colour kNoColour = 0xFF000000;

struct TextStyle {
  Colour foreground = kNoColour;
  Colour background = kNoColour;
  bool bold = false;
  bool faint = false;
  bool italic = false;
  bool underline = false;

  bool operator==(const TextStyle&) const = default;
};

// The style after the colour code ESC '[' params 'm' (params: numbers separated by ';').
TextStyle applyColourCode(TextStyle style, std::string_view params);

// What the page draws: its background, its text colour (white at 90% over that background), and
// a faint text's colour (70% over the background).
inline constexpr Colour kPageBackground = 0x1B2636;
inline constexpr Colour kPageText = 0xE8E9EB;
Colour drawnForeground(const TextStyle& style);

}  // namespace tavrin::gui
