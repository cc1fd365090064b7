/*
 * Keeps what the exchanges of one loop share, and runs name lookups off that loop. tls builds a
 * context when a pair of flags is first asked for and returns the same one until setTrust drops
 * them all; the next call then builds it from the new settings. lookUpHost blocks a pool thread in
 * getaddrinfo and posts the outcome back to the caller's executor. The members of TargetSupport
 * take no lock.
 */
#include "net/target_support.hpp"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/ip/tcp.hpp>  // getaddrinfo, from the system's socket headers
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "net/system_roots.hpp"
#include "platform/error_words.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Lookups that may run at once; more wait for a free thread.
constexpr std::size_t kLookupThreads = 8;

asio::thread_pool& lookupPool() {
  // Never destroyed: a lookup still blocked in the system at exit must not hold the exit up.
  static auto* pool = new asio::thread_pool(kLookupThreads);
  return *pool;
}

}  // namespace

TargetSupport::TargetSupport(asio::any_io_executor executor, std::size_t slots)
    : executor_(executor), slots_(std::move(executor), slots) {}

TargetSupport::~TargetSupport() = default;

asio::ssl::context& TargetSupport::tls(bool verify, bool clientCertificate) {
  // The two flags index the table as 0 or 1, so there are at most four contexts.
  auto& slot = contexts_[verify][clientCertificate];
  if (!slot) {
    slot = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = slot->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (verify) {
      trustSystemRoots(ctx);
      // The extra authorities join the system's roots in the same store; they do not replace them.
      if (trust_) trust_->addAuthorities(SSL_CTX_get_cert_store(ctx));
      slot->set_verify_mode(asio::ssl::verify_peer);
    } else {
      slot->set_verify_mode(asio::ssl::verify_none);
    }
    if (clientCertificate && trust_) trust_->useClientCertificate(ctx);
  }
  return *slot;
}

void TargetSupport::setTrust(std::shared_ptr<const TrustSettings> trust) {
  trust_ = std::move(trust);
  for (auto& byCertificate : contexts_)
    for (auto& context : byCertificate) context.reset();
}

void TargetSupport::setResolveOverrides(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    // Only the first two colons split an entry: "a.test:443:::1" gives the key "a.test:443" and
    // the value "::1". Without any colon, the inner find returns npos, npos + 1 wraps to 0, and
    // the outer find gives npos again, so the entry is skipped. A later entry for the same key
    // replaces the earlier one.
    const auto second = entry.find(':', entry.find(':') + 1);
    if (second == std::string::npos) continue;
    overrides_[entry.substr(0, second)] = entry.substr(second + 1);
  }
}

const std::string* TargetSupport::overrideFor(std::string_view host, std::uint16_t port) const {
  if (overrides_.empty()) return nullptr;
  auto it = overrides_.find(std::string(host) + ":" + std::to_string(port));
  return it == overrides_.end() ? nullptr : &it->second;
}

void lookUpHost(asio::any_io_executor executor, std::string host, std::uint16_t port,
                std::function<void(utils::Result<std::vector<tcp::endpoint>>)> done) {
  asio::post(lookupPool(), [executor = std::move(executor), host = std::move(host), port,
                            done = std::move(done)]() mutable {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the system may list each address once per type, and the result would
    // hold duplicates.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    // getaddrinfo sets errno only for some failures; clearing it keeps an old value on this pool
    // thread out of the error text.
    errno = 0;
    const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int systemError = errno;
    // Starts as the failure; a code of 0 always replaces it below.
    utils::Result<std::vector<tcp::endpoint>> result =
        utils::Error{"lookup " + host + ": " + platform::lookupErrorWords(code, systemError)};
    if (code == 0) {
      std::vector<tcp::endpoint> endpoints;
      for (auto* a = found; a; a = a->ai_next) {
        tcp::endpoint endpoint;
        // An address longer than the endpoint's storage is skipped, as the copy below would
        // overrun it.
        if (a->ai_addrlen > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        endpoint.resize(a->ai_addrlen);
        // getaddrinfo was given no service, so the port has to be filled in here.
        endpoint.port(port);
        endpoints.push_back(endpoint);
      }
      ::freeaddrinfo(found);
      if (!endpoints.empty())
        result = std::move(endpoints);
      else
        result = utils::Error{"lookup " + host + ": no such host"};
    }
    // done must not run on the pool thread: the caller's state belongs to its executor.
    asio::post(executor, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

}  // namespace tavrin::net
