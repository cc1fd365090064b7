/*
 * Builds a Basic authorization value by joining user and password with a colon and encoding the
 * result as padded base64.
 */
#include "net/basic_auth.hpp"

namespace tavrin::net {

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts keep bytes above 127 from sign-extending over their neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
  }
  // One or two bytes are left over, and padding fills the group: "M" becomes "TQ==".
  if (const auto rest = in.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string basicAuthorization(std::string_view user, std::string_view password) {
  std::string credentials(user);
  credentials.append(":").append(password);
  return "Basic " + base64(credentials);
}

std::string basicAuthorization(const boost::urls::url_view& url) {
  return basicAuthorization(url.user(), url.password());
}

}  // namespace tavrin::net
