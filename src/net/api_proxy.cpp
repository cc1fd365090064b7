#include "net/api_proxy.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "net/proxy_texts.hpp"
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
std::string dialedAddress(CURL* easy, const ProxyEndpoint& proxy) {
  char* ip = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  std::string host = ip && *ip ? std::string(ip) : proxy.host;
  if (port == 0) port = proxy.port.value_or(1080);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace

void useProxy(CURL* easy, const ProxyChoice& choice) {
  if (!choice.proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  const ProxyEndpoint& proxy = *choice.proxy;
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.c_str());
  if (proxy.credentials) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
  }
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (!choice.noProxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, choice.noProxy.c_str());
}

std::string transferProxyFailure(CURL* easy, CURLcode result, const ProxyEndpoint& proxy) {
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407) {
    long offered = 0;
    curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
    return failureAtProxy(proxy, proxyAuthRequired(offeredSchemes(static_cast<unsigned long>(offered))));
  }
  if (connectCode >= 300) return failureAtProxy(proxy, "CONNECT answered " + std::to_string(connectCode));
  if (result == CURLE_COULDNT_RESOLVE_PROXY)
    return proxyConnectFailure("dial tcp: lookup " + proxy.host + ": no such host");
  if (result == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string cause =
        osError ? text::lowerFirst(std::strerror(static_cast<int>(osError))) : "connection failed";
    return proxyConnectFailure("dial tcp " + dialedAddress(easy, proxy) + ": connect: " + cause);
  }
  return {};
}

std::string proxyAuthenticationFailure(const ProxyEndpoint& proxy, const Headers& headers) {
  const auto it = headers.find("Proxy-Authenticate");
  return failureAtProxy(proxy, proxyAuthRequired(it == headers.end() ? std::vector<std::string>() : it->second));
}

}  // namespace tavrin::net
