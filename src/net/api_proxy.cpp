#include "net/api_proxy.hpp"

#include <cstring>
#include <string_view>

#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// The schemes in the order the failure texts name them.
constexpr std::pair<unsigned long, std::string_view> kSchemes[] = {
    {CURLAUTH_BASIC, "Basic"}, {CURLAUTH_DIGEST, "Digest"}, {CURLAUTH_NTLM, "NTLM"}, {CURLAUTH_NEGOTIATE, "Negotiate"}};

std::string authenticationRequired(const std::string& proxy, unsigned long offered) {
  std::string names;
  for (const auto& [bit, name] : kSchemes) {
    if (!(offered & bit)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "proxy " + shownProxy(proxy) + ": proxy authentication required (offered: " +
         (names.empty() ? std::string("no scheme this agent supports") : names) + ")";
}

// The proxy's host and port as Go's dialer shows them: "127.0.0.1:9", "[::1]:3128".
std::string dialedAddress(CURL* easy, const std::string& proxy) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  auto url = parseUrl(proxy);
  std::string host = ip && *ip ? std::string(ip) : url ? hostName(url.value()) : std::string();
  if (port == 0 && url) port = url->has_port() ? url->port_number() : 1080;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace

void useProxy(CURL* easy, const ProxyChoice& choice) {
  if (choice.proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  auto url = parseUrl(choice.proxy);
  if (!url) {  // checked when it was given; an answer of libproxy's that does not parse goes to curl as it is
    curl_easy_setopt(easy, CURLOPT_PROXY, choice.proxy.c_str());
  } else {
    boost::urls::url bare = url.value();
    bare.remove_userinfo();
    curl_easy_setopt(easy, CURLOPT_PROXY, bare.buffer().data());
    if (url->has_userinfo()) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, url->user().c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, url->password().c_str());
    } else {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
    }
  }
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (!choice.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, choice.noProxy.c_str());
}

std::string proxyFailure(CURL* easy, CURLcode result, const std::string& proxy) {
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407) {
    long offered = 0;
    curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
    return authenticationRequired(proxy, static_cast<unsigned long>(offered));
  }
  if (connectCode >= 300)
    return "proxy " + shownProxy(proxy) + " refused the tunnel with status " + std::to_string(connectCode);
  if (result == CURLE_COULDNT_RESOLVE_PROXY) {
    auto url = parseUrl(proxy);
    return "proxyconnect tcp: dial tcp: lookup " + (url ? hostName(url.value()) : shownProxy(proxy)) + ": no such host";
  }
  if (result == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string cause = osError ? text::lowerFirst(std::strerror(static_cast<int>(osError))) : "connection failed";
    return "proxyconnect tcp: dial tcp " + dialedAddress(easy, proxy) + ": connect: " + cause;
  }
  return {};
}

std::string proxyAuthenticationFailure(const std::string& proxy, const Headers& headers) {
  unsigned long offered = 0;
  if (auto it = headers.find("Proxy-Authenticate"); it != headers.end())
    for (const auto& challenge : it->second) {
      const std::string_view scheme = std::string_view(challenge).substr(0, challenge.find(' '));
      for (const auto& [bit, name] : kSchemes)
        if (text::equalsIgnoreCase(scheme, name)) offered |= bit;
    }
  return authenticationRequired(proxy, offered);
}

}  // namespace tavrin::net
