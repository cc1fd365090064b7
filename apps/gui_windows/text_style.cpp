/*
 * Turns the parameters of colour codes into a text style and works out the colour to draw text in.
 * applyColourCode splits the parameters and applies them from left to right to the style it was
 * given, so a caller carries state on by passing the last result back in. The extended colours
 * take further parts through the same index. Nothing is kept here between calls.
 */
#include "text_style.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace tavrin::gui {
namespace {

constexpr std::array<Colour, 8> kNormal = {0x000000, 0xBB0000, 0x00BB00, 0xBBBB00,
                                           0x0000BB, 0xBB00BB, 0x00BBBB, 0xFFFFFF};
constexpr std::array<Colour, 8> kBright = {0x555555, 0xFF5555, 0x00FF00, 0xFFFF55,
                                           0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

Colour rgb(int red, int green, int blue) { return static_cast<Colour>((red << 16) | (green << 8) | blue); }

// The 256-colour palette: the 16 above, a 6×6×6 cube, then 24 greys.
Colour paletteColour(int index) {
  if (index < 8) return kNormal[static_cast<std::size_t>(index)];
  if (index < 16) return kBright[static_cast<std::size_t>(index - 8)];
  if (index < 232) {
    constexpr std::array<int, 6> kLevels = {0, 95, 135, 175, 215, 255};
    // The offset is read as three base-6 digits, red first: index 208 gives 192, digits 5, 2, 0,
    // hence levels 255, 135, 0 and the colour 0xFF8700.
    const int cube = index - 16;
    return rgb(kLevels[static_cast<std::size_t>(cube / 36)], kLevels[static_cast<std::size_t>(cube / 6 % 6)],
               kLevels[static_cast<std::size_t>(cube % 6)]);
  }
  // The greys run from 8 at index 232 to 238 at index 255, so neither pure black nor white is
  // among them.
  const int grey = 8 + (index - 232) * 10;
  return rgb(grey, grey, grey);
}

// A parameter as JavaScript's parseInt reads it: leading digits, nothing when there are none.
std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

std::vector<std::string_view> splitParams(std::string_view params) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t semicolon = params.find(';');
    // Empty parts are kept: "" gives one and "1;" gives two. The caller reads them as 0.
    parts.push_back(params.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return parts;
    params.remove_prefix(semicolon + 1);
  }
}

// 38 and 48: "5;index" or "2;r;g;b"; the parts are taken even when their values are out of range.
void applyExtendedColour(Colour& target, const std::vector<std::string_view>& parts, std::size_t& next) {
  if (next >= parts.size()) return;
  const std::string_view mode = parts[next++];
  if (mode == "5" && next < parts.size()) {
    const auto index = number(parts[next++]);
    if (index && *index >= 0 && *index <= 255) target = paletteColour(*index);
  } else if (mode == "2" && next + 2 < parts.size()) {
    const auto red = number(parts[next]), green = number(parts[next + 1]), blue = number(parts[next + 2]);
    next += 3;
    const auto inRange = [](const std::optional<int>& part) { return part && *part >= 0 && *part <= 255; };
    if (inRange(red) && inRange(green) && inRange(blue)) target = rgb(*red, *green, *blue);
  }
}

// Mixes each 8-bit channel on its own; adding 50 before the division rounds to nearest. Red 0xE8
// over 0x1B at 70% is (16240 + 810 + 50) / 100 = 171, or 0xAB.
Colour blend(Colour over, Colour under, int percent) {
  Colour out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int top = static_cast<int>((over >> shift) & 0xFF), bottom = static_cast<int>((under >> shift) & 0xFF);
    out |= static_cast<Colour>((top * percent + bottom * (100 - percent) + 50) / 100) << shift;
  }
  return out;
}

}  // namespace

TextStyle applyColourCode(TextStyle style, std::string_view params) {
  const std::vector<std::string_view> parts = splitParams(params);
  for (std::size_t next = 0; next < parts.size();) {
    const std::optional<int> code = number(parts[next++]);
    // An empty or unreadable parameter counts as 0, so a code without parameters resets the style,
    // and "1;;4" ends with underline alone.
    const int value = code.value_or(0);
    if (value == 0) {
      style = TextStyle{};
    } else if (value == 1) {
      style.bold = true;
    } else if (value == 2) {
      style.faint = true;
    } else if (value == 3) {
      style.italic = true;
    } else if (value == 4) {
      style.underline = true;
    } else if (value == 21) {
      style.bold = false;
    } else if (value == 22) {
      style.bold = style.faint = false;
    } else if (value == 23) {
      style.italic = false;
    } else if (value == 24) {
      style.underline = false;
    } else if (value == 39) {
      style.foreground = kNoColour;
    } else if (value == 49) {
      style.background = kNoColour;
    } else if (value >= 30 && value < 38) {
      // The bound of 38 keeps the index within the table's eight entries and leaves 38 to the
      // extended form below. Codes that match no branch are ignored.
      style.foreground = kNormal[static_cast<std::size_t>(value - 30)];
    } else if (value >= 40 && value < 48) {
      style.background = kNormal[static_cast<std::size_t>(value - 40)];
    } else if (value >= 90 && value < 98) {
      style.foreground = kBright[static_cast<std::size_t>(value - 90)];
    } else if (value >= 100 && value < 108) {
      style.background = kBright[static_cast<std::size_t>(value - 100)];
    } else if (value == 38) {
      // The index goes by reference, so the loop resumes after the colour's own parts:
      // "38;5;196;1" sets the foreground to 0xFF0000, then bold, and never reads 5 as a code.
      applyExtendedColour(style.foreground, parts, next);
    } else if (value == 48) {
      applyExtendedColour(style.background, parts, next);
    }
  }
  return style;
}

Colour drawnForeground(const TextStyle& style) {
  // kNoColour has to be replaced before blending, for blend looks only at the low 24 bits and
  // would take it for black.
  const Colour text = style.foreground == kNoColour ? kPageText : style.foreground;
  if (!style.faint) return text;
  return blend(text, style.background == kNoColour ? kPageBackground : style.background, 70);
}

}  // namespace tavrin::gui
