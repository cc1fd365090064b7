#include "shell/http_ranges.hpp"

#include <charconv>
#include <limits>

#include "text/text.hpp"

namespace tavrin::shell {
namespace {

std::optional<std::size_t> number(std::string_view s) {
  std::size_t value = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// One "first-last", "first-" or "-suffix" range. nullopt: malformed; a range of length 0: past
// the end (skipped).
std::optional<ByteRange> parseOneRange(std::string_view part, std::size_t size) {
  const auto dash = part.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = text::trimOptionalWhitespace(part.substr(0, dash));
  const std::string_view to = text::trimOptionalWhitespace(part.substr(dash + 1));
  if (from.empty()) {
    const auto suffix = number(to);
    if (!suffix) return std::nullopt;
    const std::size_t length = *suffix < size ? *suffix : size;
    return ByteRange{size - length, length};
  }
  const auto first = number(from);
  if (!first) return std::nullopt;
  std::size_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = number(to);
    if (!given || *given < *first) return std::nullopt;
    if (*given < last) last = *given;
  }
  if (*first >= size) return ByteRange{size, 0};
  return ByteRange{*first, last - *first + 1};
}

}  // namespace

RangeRequest parseRange(std::string_view value, std::size_t size) {
  value = text::trimOptionalWhitespace(value);
  constexpr std::string_view kUnit = "bytes=";
  if (!text::startsWithIgnoreCase(value, kUnit)) return {};
  value.remove_prefix(kUnit.size());

  RangeRequest request;
  std::size_t asked = 0;
  bool any = false;
  while (true) {
    const auto comma = value.find(',');
    const std::string_view part = text::trimOptionalWhitespace(value.substr(0, comma));
    if (!part.empty()) {
      any = true;
      const auto range = parseOneRange(part, size);
      if (!range) return {RangeRequest::Kind::Unsatisfiable, {}};
      if (range->length > 0) {
        request.ranges.push_back(*range);
        asked += range->length;
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (!any || request.ranges.empty()) return {RangeRequest::Kind::Unsatisfiable, {}};
  if (asked > size) return {};
  request.kind = RangeRequest::Kind::Ranges;
  return request;
}

}  // namespace tavrin::shell
