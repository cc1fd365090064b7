#include "net/failure_words.hpp"

#include <openssl/x509_vfy.h>

namespace tavrin::net {

namespace {

// A verify result in the words Go's x509 package uses; OpenSSL's own (fixed, English) text for
// the rarer ones.
std::string certificateWords(long verdict, std::string_view host) {
  switch (verdict) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "x509: certificate signed by unknown authority";
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: return "x509: certificate has expired or is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "x509: certificate is not valid for " + std::string(host);
    default: return X509_verify_cert_error_string(verdict);
  }
}

}  // namespace

std::string dialFailure(std::string_view address, std::string_view step, std::string_view why) {
  std::string out = "dial tcp ";
  out.append(address).append(": ").append(step).append(": ").append(why);
  return out;
}

std::string lookupFailure(std::string_view host, std::string_view why) {
  std::string out = "dial tcp: lookup ";
  out.append(host).append(": ").append(why);
  return out;
}

std::string certificateFailure(long verdict, std::string_view host) {
  return "tls: failed to verify certificate: " + certificateWords(verdict, host);
}

}  // namespace tavrin::net
