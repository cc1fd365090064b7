#include "net/gunzip.hpp"

#include "net/headers.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

utils::Result<std::string> Gunzip::feed(std::string_view compressed) {
  std::string out;
  if (auto cause = inflater_.read(compressed, out)) return utils::Error{"gzip: " + *cause};
  return out;
}

utils::Result<std::string> Gunzip::finish() {
  if (inflater_.failed()) return utils::Error{"gzip: invalid data"};
  if (inflater_.insideStream()) return utils::Error{"unexpected EOF"};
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
