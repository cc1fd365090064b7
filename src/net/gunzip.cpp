#include "net/gunzip.hpp"

#include <zlib.h>

#include "net/headers.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

struct Gunzip::State {
  z_stream stream{};
  bool inMember = false;  // bytes of a member seen since the last one ended
  bool failed = false;
  State() { inflateInit2(&stream, 16 + MAX_WBITS); }
  ~State() { inflateEnd(&stream); }
};

Gunzip::Gunzip() : state_(std::make_unique<State>()) {}
Gunzip::~Gunzip() = default;

utils::Result<std::string> Gunzip::feed(std::string_view compressed) {
  auto& s = *state_;
  if (s.failed) return utils::Error{"gzip: invalid data"};
  std::string out;
  s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  s.stream.avail_in = static_cast<uInt>(compressed.size());
  char buffer[16384];
  if (s.stream.avail_in > 0) s.inMember = true;
  while (true) {
    s.stream.next_out = reinterpret_cast<Bytef*>(buffer);
    s.stream.avail_out = sizeof buffer;
    const int rc = inflate(&s.stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - s.stream.avail_out);
    if (rc == Z_STREAM_END) {
      inflateReset(&s.stream);
      s.inMember = s.stream.avail_in > 0;
      if (!s.inMember) break;
      continue;
    }
    if (rc == Z_OK && s.stream.avail_out == 0) continue;  // more output is pending
    if (rc == Z_OK || (rc == Z_BUF_ERROR && s.stream.avail_in == 0)) break;
    s.failed = true;
    return utils::Error{std::string("gzip: ") + (s.stream.msg ? s.stream.msg : "invalid data")};
  }
  return out;
}

utils::Result<std::string> Gunzip::finish() {
  if (state_->failed) return utils::Error{"gzip: invalid data"};
  if (state_->inMember) return utils::Error{"unexpected EOF"};
  return std::string{};
}

std::unique_ptr<Gunzip> takeGzipEncoding(Headers& headers) {
  const std::string* encoding = findHeader(headers, "Content-Encoding");
  if (encoding == nullptr || !text::equalsIgnoreCase(*encoding, "gzip")) return nullptr;
  headers.erase("Content-Encoding");
  headers.erase("Content-Length");
  return std::make_unique<Gunzip>();
}

}  // namespace tavrin::net
