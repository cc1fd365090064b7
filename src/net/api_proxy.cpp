/*
 * Sets curl's proxy options before a transfer and explains a proxy's failure after it. useProxy
 * lets curl negotiate the scheme, so a 407 can be a normal step of a transfer and not yet its end.
 * transferProxyFailure reads the handle for failed tunnels and connections, while
 * proxyAuthenticationFailure works from the headers of a 407 answer.
 */
#include "net/api_proxy.hpp"

#include <string_view>
#include <vector>

#include "net/api_failure.hpp"
#include "net/curl_on_demand.hpp"
#include "net/failure_words.hpp"
#include "net/proxy_texts.hpp"
#include "platform/error_words.hpp"

namespace tavrin::net {

namespace {

// The schemes curl reports in CURLINFO_PROXYAUTH_AVAIL, named as a proxy offers them.
std::vector<std::string> offeredSchemes(unsigned long offered) {
  static constexpr std::pair<unsigned long, const char*> kSchemes[] = {{CURLAUTH_BASIC, "Basic"},
                                                                       {CURLAUTH_DIGEST, "Digest"},
                                                                       {CURLAUTH_NTLM, "NTLM"},
                                                                       {CURLAUTH_NEGOTIATE, "Negotiate"}};
  std::vector<std::string> names;
  // Names come out in table order, not in the proxy's: Negotiate and Basic together give Basic,
  // Negotiate.
  for (const auto& [bit, name] : kSchemes)
    if (offered & bit) names.emplace_back(name);
  return names;
}

// The port of a proxy URL that names none.
constexpr std::uint16_t kProxyPort = 1080;

}  // namespace

void useProxy(CURL* easy, const ProxyChoice& choice) {
  if (!choice.proxy) {
    curl::easySetopt(easy, CURLOPT_PROXY, "");
    return;
  }
  const ProxyEndpoint& proxy = *choice.proxy;
  curl::easySetopt(easy, CURLOPT_PROXY, proxy.address.c_str());
  if (proxy.credentials) {
    curl::easySetopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl::easySetopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  } else {
    // An empty user name and password still switch on proxy authentication in curl, which
    // Negotiate and NTLM need to try the current user's login.
    curl::easySetopt(easy, CURLOPT_PROXYUSERPWD, ":");
  }
  // With more than one scheme allowed, curl waits for the proxy's challenge before it picks one,
  // so the request may go out twice.
  curl::easySetopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
  if (!choice.noProxy.empty()) curl::easySetopt(easy, CURLOPT_NOPROXY, choice.noProxy.c_str());
}

std::string transferProxyFailure(CURL* easy, CURLcode result, const ProxyEndpoint& proxy) {
  // Stays 0 when no CONNECT was answered, so the checks on result below decide. An answered
  // CONNECT comes first because its status says more than curl's result code.
  long connectCode = 0;
  curl::easyGetinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  if (connectCode == 407) {
    long offered = 0;
    curl::easyGetinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
    return failureAtProxy(proxy, proxyAuthRequired(offeredSchemes(static_cast<unsigned long>(offered))));
  }
  // A 502 reads "CONNECT answered 502"; a 2xx opened the tunnel and falls through.
  if (connectCode >= 300) return failureAtProxy(proxy, "CONNECT answered " + std::to_string(connectCode));
  if (result == CURLE_COULDNT_RESOLVE_PROXY) return proxyConnectFailure(lookupFailure(proxy.host));
  if (result == CURLE_COULDNT_CONNECT) {
    long osError = 0;
    curl::easyGetinfo(easy, CURLINFO_OS_ERRNO, &osError);
    const std::string cause = osError ? platform::errorWords(static_cast<int>(osError)) : "connection failed";
    return proxyConnectFailure(dialFailure(dialedAddress(easy, proxy.address, kProxyPort), "connect", cause));
  }
  return {};
}

std::string proxyAuthenticationFailure(const ProxyEndpoint& proxy, const Headers& headers) {
  const auto it = headers.find("Proxy-Authenticate");
  // Several Proxy-Authenticate lines stay separate values; without the header the list is empty.
  return failureAtProxy(proxy, proxyAuthRequired(it == headers.end() ? std::vector<std::string>() : it->second));
}

}  // namespace tavrin::net
