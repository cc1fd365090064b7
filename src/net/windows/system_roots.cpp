// The Windows certificate store: the user's and the machine's trusted roots, those that group
// policy and the enterprise deploy included. A TLS-inspecting proxy's root lands there, so both
// clients trust it with no setting. The target client's OpenSSL context is given the roots here;
// curl, with the same OpenSSL, reads the same stores itself (CURLSSLOPT_NATIVE_CA).
#include "net/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>

#include "net/curl_on_demand.hpp"

// After OpenSSL's headers: wincrypt.h defines X509_NAME and others as macros.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace tavrin::net {
namespace {

// Each place a trusted root may be kept; CurrentUser's view holds the user's own roots and
// third-party roots, the machine's views hold what an administrator or a policy installed.
constexpr std::array kRootStores{
    CERT_SYSTEM_STORE_CURRENT_USER,
    CERT_SYSTEM_STORE_CURRENT_USER_GROUP_POLICY,
    CERT_SYSTEM_STORE_LOCAL_MACHINE,
    CERT_SYSTEM_STORE_LOCAL_MACHINE_GROUP_POLICY,
    CERT_SYSTEM_STORE_LOCAL_MACHINE_ENTERPRISE,
};

void addRootsOf(DWORD location, X509_STORE* store) {
  HCERTSTORE system = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"ROOT");
  if (!system) return;  // a store that does not exist holds no roots
  const CERT_CONTEXT* certificate = nullptr;
  while ((certificate = ::CertEnumCertificatesInStore(system, certificate)) != nullptr) {
    if (certificate->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = certificate->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(certificate->cbCertEncoded));
    if (!x509) continue;               // a root OpenSSL cannot read verifies nothing
    X509_STORE_add_cert(store, x509);  // a root kept in two places is added once
    X509_free(x509);
  }
  ::CertCloseStore(system, 0);
}

}  // namespace

void trustSystemRoots(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const DWORD location : kRootStores) addRootsOf(location, store);
  ERR_clear_error();
}

CurlRoots curlSystemRoots() { return {}; }

void useSystemRoots(CURL* easy, const CurlRoots& /*roots*/) {
  curl::easySetopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace tavrin::net
