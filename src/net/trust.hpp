#pragma once
// Extra trusted roots, hosts exempt from certificate checks and the client certificate, loaded
// once at start into OpenSSL objects. A loaded TrustSettings never changes, so the event loops
// share it without locks.
#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/trust_options.hpp"
#include "utils/result.hpp"

struct stack_st_X509;  // STACK_OF(X509)

namespace tavrin::net {

// Host patterns: "*.example.com" matches every name below example.com (a.example.com,
// a.b.example.com) but not example.com itself; any other pattern matches the same name only.
// Both sides ignore case and a trailing dot. IP literals compare as text, without brackets.
bool hostMatches(std::string_view pattern, std::string_view host);

class TrustSettings {
 public:
  // Reads and checks every file named in options. Null when options name nothing. The error
  // names the option and the file, e.g. "--ca-file /x/y.pem: no certificate found".
  static utils::Result<std::shared_ptr<const TrustSettings>> load(const TrustOptions& options);

  ~TrustSettings();
  TrustSettings(const TrustSettings&) = delete;
  TrustSettings& operator=(const TrustSettings&) = delete;

  bool hasAuthorities() const { return !authorities_.empty(); }
  // Adds the extra roots to store, beside what it already trusts.
  void addAuthorities(X509_STORE* store) const;
  // Whether host's certificate goes unchecked.
  bool skipsVerification(std::string_view host) const;
  // Whether the client certificate is offered to host when it asks for one.
  bool offersCertificateTo(std::string_view host) const;
  // Makes ctx present the client certificate, its chain and key. False on failure.
  bool useClientCertificate(SSL_CTX* ctx) const;

 private:
  TrustSettings() = default;

  std::vector<X509*> authorities_;
  std::vector<std::string> insecureHosts_;
  X509* clientCert_ = nullptr;
  stack_st_X509* clientChain_ = nullptr;
  EVP_PKEY* clientKey_ = nullptr;
  std::vector<std::string> clientCertHosts_;
};

}  // namespace tavrin::net
