#pragma once
// Byte ranges of a Range header, for answers whose content is known in full.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tavrin::shell {

struct ByteRange {
  std::size_t first = 0;
  std::size_t length = 0;
};

struct RangeRequest {
  enum class Kind { Whole, Ranges, Unsatisfiable } kind = Kind::Whole;
  std::vector<ByteRange> ranges;  // when kind is Ranges, in the order asked for
};

// Reads a Range header value against content of the given size. Another unit than "bytes" is
// ignored (the whole content); malformed byte ranges and ranges that all start past the end are
// unsatisfiable; ranges that together ask for more than the content are answered whole.
RangeRequest parseRange(std::string_view value, std::size_t size);

}  // namespace tavrin::shell
