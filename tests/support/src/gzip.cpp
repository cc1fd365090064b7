/*
 * Packs and unpacks whole gzip streams in memory with zlib, and throws std::runtime_error when a
 * stream cannot be completed.
 */
#include "support/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

namespace tavrin::testing {
namespace {

constexpr int kGzipWindow = 15 + 16;  // 15-bit window, gzip wrapper

// The cast is there because next_in is a non-const pointer by default; zlib only reads from it.
Bytef* in(std::string_view s) { return reinterpret_cast<Bytef*>(const_cast<char*>(s.data())); }

}  // namespace

std::string gzipCompress(std::string_view plain) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case size, so one Z_FINISH call is enough to end the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())), '\0');
  z.next_in = in(plain);
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

std::string gzipDecompress(std::string_view packed) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = in(packed);
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Input that stops early or is damaged ends the loop with another code and lands here. Bytes
  // after the end of the first stream are ignored.
  if (rc != Z_STREAM_END) throw std::runtime_error("not a complete gzip stream");
  return out;
}

}  // namespace tavrin::testing
