#include "net/proxy_texts.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace tavrin::net {

namespace {

constexpr std::string_view kTokenEnd = " \t=,";

// The scheme names in one Proxy-Authenticate value, which may hold several challenges:
// `Basic realm="a, b", NTLM` offers Basic and NTLM. A challenge is a comma-separated item whose
// first word is not followed by '=' (that would be a parameter of the one before).
void addSchemes(std::string_view value, std::vector<std::string>& schemes) {
  bool quoted = false;
  std::size_t itemStart = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size()) {
      if (value[i] == '"' && (i == 0 || value[i - 1] != '\\')) quoted = !quoted;
      if (quoted || value[i] != ',') continue;
    }
    const auto item = text::trimOptionalWhitespace(value.substr(itemStart, i - itemStart));
    itemStart = i + 1;
    const auto word = item.substr(0, std::min(item.size(), item.find_first_of(kTokenEnd)));
    if (word.empty()) continue;
    const auto after = text::trimStart(item.substr(word.size()), text::kOptionalWhitespace);
    if (after.starts_with('=') && !after.starts_with("==")) continue;  // a parameter, not a token68
    const bool known = std::any_of(schemes.begin(), schemes.end(),
                                   [&](const std::string& s) { return text::equalsIgnoreCase(s, word); });
    if (!known) schemes.emplace_back(word);
  }
}

}  // namespace

std::string proxyAuthRequired(const std::vector<std::string>& proxyAuthenticate) {
  std::vector<std::string> schemes;
  for (const auto& value : proxyAuthenticate) addSchemes(value, schemes);
  std::string out = "proxy authentication required";
  if (schemes.empty()) return out;
  out += " (offered: ";
  for (std::size_t i = 0; i < schemes.size(); ++i) out.append(i ? ", " : "").append(schemes[i]);
  out += ')';
  return out;
}

std::string proxyConnectFailure(std::string_view dialCause) { return "proxyconnect tcp: " + std::string(dialCause); }

std::string failureAtProxy(const ProxyEndpoint& proxy, std::string_view cause) {
  return "proxy " + proxy.shown + ": " + std::string(cause);
}

}  // namespace tavrin::net
