#pragma once
// Certificates made at test time with OpenSSL (no openssl binary needed), written as PEM files
// to a temporary directory that is removed when the process exits.
//
//   const auto& certs = TestCertificates::get();       // made once per process
//   curl_easy_setopt(h, CURLOPT_CAINFO, certs.caFile.c_str());
//   setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);  // or trust the CA this way
//
// The leaf is signed by the CA and names 127.0.0.1, ::1, localhost, *.localhost, api.test,
// sub.api.test, api.egress.test and target.egress.test (curl matches no wildcard over a single
// label, so "*.localhost" serves only clients that do; use api.test and sub.api.test with
// CURLOPT_RESOLVE instead; the egress names are those that SquidProxy alone resolves). A verifying client must refuse
// the other three: selfSigned (same names, signed by itself), expired (signed by the CA, validity ended yesterday) and
// otherName (signed by the CA for "other.test" only). TestServer serves them with ServerOptions::tls.
//
// otherCaLeaf has the leaf's names but is signed by a second CA, otherCa. The client
// certificate (common name "tavrin-client") is signed by an intermediate CA that the test CA
// signed; client.certFile holds it followed by the intermediate. clientEncryptedKey is its key
// encrypted with kClientKeyPassphrase.
#include <string>

namespace tavrin::testing {

struct CertFiles {
  std::string certFile{};
  std::string keyFile{};
};

inline constexpr const char* kClientKeyPassphrase = "correct horse battery staple";

struct TestCertificates {
  static const TestCertificates& get();

  std::string dir;
  std::string caFile;
  CertFiles ca;
  CertFiles leaf;
  CertFiles selfSigned;
  CertFiles expired;
  CertFiles otherName;
  CertFiles otherCa;
  CertFiles otherCaLeaf;
  CertFiles client;
  std::string clientEncryptedKey;
};

}  // namespace tavrin::testing
