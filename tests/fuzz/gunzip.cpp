// The gzip decoder on arbitrary bytes in uneven parts, and on the gzip form of arbitrary data,
// which must come back whole.
#include <optional>

#include <zlib.h>

#include "fuzz_input.hpp"
#include "net/gunzip.hpp"

namespace {

std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The decoded bytes, or nullopt when decoding failed.
std::optional<std::string> gunzip(const std::vector<std::string_view>& parts) {
  tavrin::net::Gunzip decoder;
  std::string out;
  for (auto part : parts) {
    auto decoded = decoder.feed(part);
    if (!decoded) return std::nullopt;
    out += decoded.value();
  }
  auto last = decoder.finish();
  if (!last) return std::nullopt;
  return out + last.value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  const auto seed = input.until('\0');
  const auto bytes = input.rest();

  (void)gunzip(tavrin::fuzz::chunks(bytes, seed));
  const auto packed = gzip(bytes);
  const auto unpacked = gunzip(tavrin::fuzz::chunks(packed, seed));
  FUZZ_CHECK(unpacked && *unpacked == bytes);
  return 0;
}
