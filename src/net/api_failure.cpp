/*
 * Puts a failed curl transfer into words by reading what the easy handle recorded: the effective
 * URL, the system error and the certificate verdict. transferFailure collects the first two before
 * it looks at the result code, then takes its text from the shared failure wording or a fixed
 * phrase. dialedAddress, also used for proxy failures, prefers the peer curl recorded and falls
 * back to the URL.
 */
#include "net/api_failure.hpp"

#include <openssl/x509_vfy.h>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "net/curl_on_demand.hpp"
#include "net/failure_words.hpp"
#include "net/url_rules.hpp"
#include "platform/error_words.hpp"

namespace tavrin::net {

namespace {

constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

std::string effectiveUrl(CURL* easy) {
  char* url = nullptr;
  curl::easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  // The pointer may stay null, and a std::string cannot be built from null.
  return url ? url : "";
}

long systemError(CURL* easy) {
  long error = 0;
  curl::easyGetinfo(easy, CURLINFO_OS_ERRNO, &error);
  return error;
}

}  // namespace

std::string dialedAddress(CURL* easy, const std::string& url, std::uint16_t defaultPort) {
  char* ip = nullptr;
  long port = 0;
  curl::easyGetinfo(easy, CURLINFO_PRIMARY_IP, &ip);
  curl::easyGetinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  auto parsed = parseUrl(url);
  // The recorded IP is copied out, since the string belongs to the handle. The URL's host name
  // serves only when curl has no IP.
  std::string host = ip && *ip ? std::string(ip) : parsed ? hostName(parsed.value()) : std::string();
  // Zero means curl recorded no port. A URL ending in :8080 then gives 8080, and one without a
  // port gives defaultPort.
  if (port == 0 && parsed) port = parsed->has_port() ? parsed->port_number() : defaultPort;
  // A colon in the host marks an IPv6 address, which needs brackets to keep the port apart: ::1
  // and 443 become [::1]:443.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::string transferFailure(CURL* easy, CURLcode result) {
  const std::string url = effectiveUrl(easy);
  auto parsed = parseUrl(url);
  const std::string host = parsed ? hostName(parsed.value()) : std::string();
  const long error = systemError(easy);
  const std::string why = platform::errorWords(static_cast<int>(error));
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST: return lookupFailure(host);
    case CURLE_COULDNT_CONNECT: {
      const bool https = parsed && parsed->scheme_id() == boost::urls::scheme::https;
      return dialFailure(dialedAddress(easy, url, https ? kHttpsPort : kHttpPort), "connect",
                         error ? why : "connection failed");
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      // Starting at X509_V_OK makes an unanswered query count as a refused name below.
      long verdict = X509_V_OK;
      curl::easyGetinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verdict);
      // curl checks the name itself, after OpenSSL accepted the chain and before it reads the
      // verify result, which then still holds its start value (unspecified) or none.
      const bool nameRefused = verdict == X509_V_OK || verdict == X509_V_ERR_UNSPECIFIED;
      return certificateFailure(nameRefused ? X509_V_ERR_HOSTNAME_MISMATCH : verdict, host);
    }
    case CURLE_RECV_ERROR: return error ? "read: " + why : std::string();
    case CURLE_SEND_ERROR: return error ? "write: " + why : std::string();
    case CURLE_GOT_NOTHING: return "EOF";
    case CURLE_PARTIAL_FILE: return "unexpected EOF";
    default: return {};
  }
}

}  // namespace tavrin::net
