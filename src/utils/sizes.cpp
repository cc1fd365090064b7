#include "utils/sizes.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "text/text.hpp"

namespace tavrin::utils {
namespace {

struct Unit {
  char letter;
  const char* name;
  unsigned shift;
};
constexpr std::array<Unit, 3> kUnits{{{'G', "GiB", 30}, {'M', "MiB", 20}, {'K', "KiB", 10}}};

}  // namespace

std::string describeSize(std::uint64_t bytes) {
  for (const auto& unit : kUnits) {
    const std::uint64_t size = std::uint64_t{1} << unit.shift;
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes >> unit.shift) + " " + unit.name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::optional<std::uint64_t> parseSize(std::string_view text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  if (suffix.starts_with(' ')) suffix.remove_prefix(1);
  if (suffix.empty()) return count;
  for (const auto& unit : kUnits) {
    if (text::toUpperAscii(suffix.front()) != unit.letter) continue;
    const std::string_view rest = suffix.substr(1);
    if (!(rest.empty() || rest == "B" || rest == "b" || rest == "iB" || rest == "ib" || rest == "IB"))
      return std::nullopt;
    if (count > (std::numeric_limits<std::uint64_t>::max() >> unit.shift)) return std::nullopt;
    return count << unit.shift;
  }
  return std::nullopt;
}

}  // namespace tavrin::utils
