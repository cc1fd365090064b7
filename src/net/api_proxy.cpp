#include "net/api_proxy.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "net/curl_on_demand.hpp"
#include "net/proxy_texts.hpp"
#include "net/url_rules.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// The schemes curl reports in CURLINFO_PROXYAUTH_AVAIL, named as a proxy offers them.
std::vector<std::string> offeredSchemes(unsigned long offered) {
  static constexpr std::pair<unsigned long, const char*> kSchemes[] = {{CURLAUTH_BASIC, "Basic"},
                                                                       {CURLAUTH_DIGEST, "Digest"},
                                                                       {CURLAUTH_NTLM, "NTLM"},
                                                                       {CURLAUTH_NEGOTIATE, "Negotiate"}};
  std::vector<std::string> names;
  for (const auto& [bit, name] : kSchemes)
    if (offered & bit) names.emplace_back(name);
  return names;
}

// The proxy's host and port as Go's dialer shows them: "127.0.0.1:9", "[::1]:3128".
std::string dialedAddress(CURL* easy, const std::string& proxy) {
  char* ip = nullptr;
  long port = 0;
  curl::easyGetinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl::easyGetinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  auto url = parseUrl(proxy);
  std::string host = ip && *ip ? std::string(ip) : url ? hostName(url.value()) : std::string();
  if (port == 0 && url) port = url->has_port() ? url->port_number() : 1080;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace

void useProxy(CURL* easy, const ProxyChoice& choice) {
  if (choice.proxy.empty()) {
    curl::easySetopt(easy, CURLOPT_PROXY, "");
    return;
  }
  auto url = parseUrl(choice.proxy);
  if (!url) {  // checked when it was given; an answer of libproxy's that does not parse goes to curl as it is
    curl::easySetopt(easy, CURLOPT_PROXY, choice.proxy.c_str());
  } else {
    boost::urls::url bare = url.value();
    bare.remove_userinfo();
    curl::easySetopt(easy, CURLOPT_PROXY, bare.buffer().data());
    if (url->has_userinfo()) {
      curl::easySetopt(easy, CURLOPT_PROXYUSERNAME, url->user().c_str());
      curl::easySetopt(easy, CURLOPT_PROXYPASSWORD, url->password().c_str());
    } else {
      curl::easySetopt(easy, CURLOPT_PROXYUSERPWD, ":");
    }
  }
  curl::easySetopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (!choice.noProxy.empty()) curl::easySetopt(easy, CURLOPT_NOPROXY, choice.noProxy.c_str());
}

std::string proxyFailure(CURL* easy, CURLcode result, const std::string& proxy) {
  long connectCode = 0;
  curl::easyGetinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407) {
    long offered = 0;
    curl::easyGetinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
    return proxyFailure(proxy, proxyAuthRequired(offeredSchemes(static_cast<unsigned long>(offered))));
  }
  if (connectCode >= 300) return proxyFailure(proxy, "CONNECT answered " + std::to_string(connectCode));
  if (result == CURLE_COULDNT_RESOLVE_PROXY) {
    auto url = parseUrl(proxy);
    return proxyConnectFailure("dial tcp: lookup " + (url ? hostName(url.value()) : shownProxy(proxy)) +
                               ": no such host");
  }
  if (result == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl::easyGetinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string cause =
        osError ? text::lowerFirst(std::strerror(static_cast<int>(osError))) : "connection failed";
    return proxyConnectFailure("dial tcp " + dialedAddress(easy, proxy) + ": connect: " + cause);
  }
  return {};
}

std::string proxyAuthenticationFailure(const std::string& proxy, const Headers& headers) {
  const auto it = headers.find("Proxy-Authenticate");
  return proxyFailure(proxy, proxyAuthRequired(it == headers.end() ? std::vector<std::string>() : it->second));
}

}  // namespace tavrin::net
