/*
 * Checks that parseSize turns text such as 256MiB into a byte count, or into nullopt when it is
 * malformed or too large, and that describeSize words a count.
 */
#include "utils/sizes.hpp"

#include <gtest/gtest.h>

namespace tavrin::utils {
namespace {

// Units are powers of 1024 in any spelling, so 256mb equals 256MiB; one space may precede them,
// two may not.
TEST(Sizes, ParsesCountsWithBinaryUnits) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"256MiB", 256ull << 20},
      {"256 MiB", 256ull << 20},
      {"256M", 256ull << 20},
      {"256mb", 256ull << 20},
      {"1G", 1ull << 30},
      {"64k", 64ull << 10},
      {"2KiB", 2048},
      {"", std::nullopt},
      {"MiB", std::nullopt},
      {"-1", std::nullopt},
      {"1.5G", std::nullopt},
      {"12 apples", std::nullopt},
      {"1T", std::nullopt},
      {"256  MiB", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"17179869184G", std::nullopt},  // 2^64 bytes: overflows
  };
  for (const auto& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << c.text;
}

// A unit must divide the count: 1536 MiB is one and a half GiB, so it stays in MiB.
TEST(Sizes, DescribesWithTheLargestExactUnit) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {256ull << 20, "256 MiB"}, {1ull << 30, "1 GiB"}, {1536ull << 20, "1536 MiB"},
      {4096, "4 KiB"},           {1000, "1000 bytes"},  {1, "1 byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeSize(c.bytes), c.text);
}

}  // namespace
}  // namespace tavrin::utils
