// One hop of the API-server client on the wire: the easy handle's options, the header lines curl
// sends, and the reading of the answer's head and body.
#include "net/api_transfer.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include <openssl/ssl.h>

#include <boost/url/parse.hpp>

#include "net/api_proxy.hpp"
#include "net/basic_auth.hpp"
#include "net/system_roots.hpp"
#include "net/url_rules.hpp"
#include "tavrin/version.hpp"
#include "text/text.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

namespace {

// A header line without its line end and the white space around its parts.
std::string_view trimmed(std::string_view s) { return text::trimOptionalWhitespace(text::trimEnd(s, " \t\r\n")); }

// Reads the answer's head line by line. 1xx blocks start over at their status line; lines
// after the final head (trailers) are ignored.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const std::size_t length = size * count;
  if (t.headDone) return length;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.headBytes = 0;
    t.headers.clear();
    t.lastHeaderName.clear();
    const auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    t.status = status;
  }
  t.headBytes += length;
  if (t.headBytes > kMaxHeadBytes) {
    t.failure = kHeadTooLarge;
    return 0;
  }
  if (line.starts_with("HTTP/")) return length;
  if (trimmed(line).empty()) {
    // A proxy's 407 is an answer only once curl has given up authenticating: then the transfer
    // ends with it, and the engine takes the head kept here. Otherwise curl asks again.
    if (t.status >= 200 && !(t.status == 407 && t.proxy)) {
      t.headDone = true;
      Engine::Impl::signal(t);
    }
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {  // folded continuation of the previous line
    if (auto it = t.headers.find(t.lastHeaderName); it != t.headers.end() && !it->second.empty()) {
      auto& value = it->second.back();
      if (!value.empty()) value += ' ';
      value += trimmed(line);
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  auto name = utils::canonicalHeaderName(trimmed(line.substr(0, colon)));
  if (name == "Transfer-Encoding") return length;
  t.headers[name].emplace_back(trimmed(line.substr(colon + 1)));
  t.lastHeaderName = std::move(name);
  return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  t.body.append(data, size * count);
  Engine::Impl::signal(t);
  return size * count;
}

curl_slist* headerLines(const Hop& hop) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl::slistAppend(list, line.c_str()); };
  bool hasUserAgent = false, hasAccept = false, hasExpect = false, hasContentType = false, hasAuthorization = false;
  for (const auto& [name, value] : hop.headers) {
    if (!hop.forwards(name)) continue;
    hasUserAgent |= name == "User-Agent";
    hasAccept |= name == "Accept";
    hasExpect |= name == "Expect";
    hasContentType |= name == "Content-Type";
    hasAuthorization |= name == "Authorization";
    if (value.empty())
      add(name == "User-Agent" ? name + ":" : name + ";");  // "Name:" removes the line, "Name;" sends it empty
    else
      add(name + ": " + value);
  }
  if (!hasUserAgent) add(std::string("User-Agent: ") + kUserAgent);
  if (!hasAccept) add("Accept:");
  if (!hasExpect) add("Expect:");
  if (!hasContentType) add("Content-Type:");
  if (hop.askGzip) add("Accept-Encoding: gzip");
  if (!hasAuthorization && hop.url.has_userinfo()) add("Authorization: " + basicAuthorization(hop.url));
  if (!hop.referer.empty()) add("Referer: " + hop.referer);
  return list;
}

// curl sends a request again on a fresh connection when a reused one died before any answer
// byte. That is harmless for a request that changes nothing, and for one that never reached
// the connection; any other request (a result post) fails instead of being sent twice. A
// request that a proxy refused with 407 is sent again with the proxy's credentials.
int beforeSending(void* userp, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(userp);
  if (++t.attempts == 1 || t.replayable) return CURL_PREREQFUNC_OK;
  if (t.status == 407)
    return CURL_PREREQFUNC_OK;  // curl answers the proxy's challenge: the request was refused, not lost
  long sent = 0;
  curl::easyGetinfo(t.easy, CURLINFO_REQUEST_SIZE, &sent);
  if (sent == 0) return CURL_PREREQFUNC_OK;
  t.failure = "connection closed before an answer arrived; the request is not sent again";
  return CURL_PREREQFUNC_ABORT;
}

// curl's TLS set-up of a new connection: the extra roots join the verify store curl has loaded.
CURLcode addAuthorities(CURL*, void* sslCtx, void* userp) {
  static_cast<const TrustSettings*>(userp)->addAuthorities(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx)));
  return CURLE_OK;
}

// Makes the easy handle for hop and sets its options.
void configure(Transfer& transfer, Engine::Impl& engine, const Hop& hop, const ApiPolicy& policy,
               std::chrono::milliseconds timeout) {
  Transfer* t = &transfer;
  CURL* e = t->easy = curl::easyInit();
  t->headerList = headerLines(hop);
  t->postBody = hop.body;  // shared with the hop, not copied

  boost::urls::url wire = hop.url;
  wire.remove_userinfo();
  wire.remove_fragment();
  curl::easySetopt(e, CURLOPT_URL, wire.buffer().data());
  curl::easySetopt(e, CURLOPT_PRIVATE, t);
  curl::easySetopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
  curl::easySetopt(e, CURLOPT_NOSIGNAL, 1L);
  curl::easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl::easySetopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl::easySetopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // gzip is decoded by the reply itself
  curl::easySetopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl::easySetopt(e, CURLOPT_HEADERFUNCTION, &onHeaderLine);
  curl::easySetopt(e, CURLOPT_HEADERDATA, t);
  curl::easySetopt(e, CURLOPT_WRITEFUNCTION, &onBodyBytes);
  curl::easySetopt(e, CURLOPT_WRITEDATA, t);
  curl::easySetopt(e, CURLOPT_HTTPHEADER, t->headerList);
  curl::easySetopt(e, CURLOPT_PREREQFUNCTION, &beforeSending);
  curl::easySetopt(e, CURLOPT_PREREQDATA, t);
  engine.ownSockets(e);

  if (hop.sendsLength()) {
    const std::string_view body = hop.bodyText();
    curl::easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl::easySetopt(e, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl::easySetopt(e, CURLOPT_HTTPGET, 1L);
  }
  t->replayable = hop.bodyText().empty() &&
                  (hop.method == "GET" || hop.method == "HEAD" || hop.method == "OPTIONS" || hop.method == "TRACE");
  if (hop.method == "HEAD") curl::easySetopt(e, CURLOPT_NOBODY, 1L);
  if (hop.method != "GET" || hop.sendsLength()) curl::easySetopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());

  useSystemRoots(e, engine.systemRoots);
  if (engine.trust && engine.trust->hasAuthorities()) {
    t->trust = engine.trust;
    curl::easySetopt(e, CURLOPT_SSL_CTX_FUNCTION, &addAuthorities);
    curl::easySetopt(e, CURLOPT_SSL_CTX_DATA, t->trust.get());
    // curl shares one cached store between connections; adding to it would outlive settings.
    curl::easySetopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  }
  if (engine.resolveOverrides) curl::easySetopt(e, CURLOPT_RESOLVE, engine.resolveOverrides);
  if (timeout.count() > 0) curl::easySetopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));

  curl::easySetopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  const bool https = hop.url.scheme_id() == boost::urls::scheme::https;
  useProxy(e, policy.proxy);
  t->proxy = policy.proxy.proxy;
  // curl has no limit of its own for the TLS handshake: the connect limit covers it too.
  curl::easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl::easySetopt(e, CURLOPT_MAXAGE_CONN, engine.maxAgeSeconds());
  // Waiting for a connection's multiplexing to be known lets a burst share one HTTP/2
  // connection. Only over TLS, where ALPN settles it at once: over plain HTTP curl keeps
  // the next request waiting behind a long job stream on the same host.
  if (https) curl::easySetopt(e, CURLOPT_PIPEWAIT, 1L);
  // Probes notice a dead peer of a long, quiet job stream.
  curl::easySetopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl::easySetopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
  curl::easySetopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
}

}  // namespace

std::shared_ptr<Transfer> makeTransfer(Engine::Impl& engine, Hop hop, ApiPolicy policy,
                                       std::chrono::milliseconds timeout) {
  auto t = std::make_shared<Transfer>();
  t->setup = [&engine, hop = std::move(hop), policy = std::move(policy), timeout](Transfer& self) {
    configure(self, engine, hop, policy, timeout);
  };
  return t;
}

}  // namespace tavrin::net
