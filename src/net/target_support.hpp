#pragma once
// What every target exchange of one event loop shares: admission, TLS settings and name
// resolution. Include only from src/net (Asio SSL inside).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "net/slots.hpp"
#include "net/trust.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

class TargetSupport {
 public:
  TargetSupport(boost::asio::any_io_executor executor, std::size_t slots);
  ~TargetSupport();

  const boost::asio::any_io_executor& executor() const { return executor_; }
  Slots& slots() { return slots_; }

  // The TLS settings for targets: verified against the system's trusted roots (honouring
  // SSL_CERT_FILE and SSL_CERT_DIR) and the extra ones of the trust settings, or accepting any
  // certificate; with or without the client certificate. Made on first use, once per settings.
  boost::asio::ssl::context& tls(bool verify, bool clientCertificate);

  // Extra roots, unchecked hosts and the client certificate; null for none. Replacing them
  // drops the contexts made for the old ones (connections keep theirs alive).
  void setTrust(std::shared_ptr<const TrustSettings> trust);
  const TrustSettings* trust() const { return trust_.get(); }

  // "host:port:address[,address...]" entries that replace name resolution (a test hook).
  void setResolveOverrides(const std::vector<std::string>& entries);
  // The addresses, comma-separated, that an override gives host:port, if any.
  const std::string* overrideFor(std::string_view host, std::uint16_t port) const;

 private:
  boost::asio::any_io_executor executor_;
  Slots slots_;
  std::shared_ptr<const TrustSettings> trust_;
  // By [verify][clientCertificate].
  std::unique_ptr<boost::asio::ssl::context> contexts_[2][2];
  std::unordered_map<std::string, std::string> overrides_;
};

// Looks the host up on a small pool of threads shared by every loop, so that lookups run side
// by side and a slow one never holds up the loop or another lookup. `done` runs on executor
// with the addresses in the order the system gives them, or the cause of the failure.
void lookUpHost(boost::asio::any_io_executor executor, std::string host, std::uint16_t port,
                std::function<void(utils::Result<std::vector<boost::asio::ip::tcp::endpoint>>)> done);

}  // namespace tavrin::net
