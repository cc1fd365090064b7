#pragma once
// gzip on zlib, for scripting compressed answers and checking what a client sent.
//   std::string packed = gzipCompress("hello");
//   std::string plain = gzipDecompress(packed);   // throws std::runtime_error on bad input
#include <string>
#include <string_view>

namespace tavrin::testing {

std::string gzipCompress(std::string_view plain);
std::string gzipDecompress(std::string_view packed);

}  // namespace tavrin::testing
