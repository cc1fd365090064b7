#pragma once
// Byte counts as people write them: "256 MiB" out, "256MiB", "256M" or "268435456" in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::utils {

// The largest binary unit that divides the count exactly: "256 MiB", "1 GiB", "1000 bytes".
std::string describeSize(std::uint64_t bytes);

// A count of bytes with an optional binary unit: K, KB, KiB, M, MB, MiB, G, GB, GiB (any case;
// all mean powers of 1024), optionally after one space. Nothing for anything else or overflow.
std::optional<std::uint64_t> parseSize(std::string_view text);

}  // namespace tavrin::utils
