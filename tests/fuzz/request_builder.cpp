// The request builder on arbitrary method, URL and headers: building, the checks made before
// sending, URL parsing, and the masked URL of error texts.
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "fuzz_input.hpp"
#include "net/request_rules.hpp"
#include "net/url_rules.hpp"

namespace {

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  const std::string method(input.until());
  const std::string url(input.until());
  std::vector<std::pair<std::string, std::string>> headers;
  while (!input.empty()) {
    std::string name(input.until(':'));
    headers.emplace_back(std::move(name), std::string(input.until()));
  }

  const auto masked = tavrin::net::redactUrl(url);
  (void)tavrin::net::exchangeError(method, url, "cause");
  FUZZ_CHECK(tavrin::net::redactUrl(masked) == masked);  // masking is stable

  auto request = tavrin::net::makeRequest(method, url, "body");
  if (!request) return 0;
  for (auto& [name, value] : headers) request->setHeader(name, value);
  auto parsed = tavrin::net::parseUrl(url);
  FUZZ_CHECK(static_cast<bool>(parsed));
  // The secret of the user information (the password, or a user part alone) loses at least
  // one of its appearances in the masked URL: the one in the authority.
  const auto& parts = parsed.value();
  // Checked when the user information stands in the URL as parsed (not escaped on the way).
  const std::string userinfo = "//" + std::string(parts.encoded_userinfo()) + "@";
  const auto slashes = url.find("//");
  if (parts.has_userinfo() && slashes != std::string::npos && url.compare(slashes, userinfo.size(), userinfo) == 0) {
    const std::string secret(parts.has_password() ? parts.encoded_password() : parts.encoded_user());
    // (A secret made of ':' and '*' alone may reappear in the mask itself.)
    if (secret.find_first_not_of(":*") != std::string::npos)
      FUZZ_CHECK(occurrences(masked, secret) < occurrences(url, secret));
  }
  const auto refusal = tavrin::net::sendRefusal(parsed.value(), request.value());
  if (refusal.empty()) {
    (void)tavrin::net::hostName(parsed.value());
    // What goes out: no header line may carry a line break.
    for (const auto& [name, value] : request.value().headers) {
      FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
      FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    }
  }
  return 0;
}
