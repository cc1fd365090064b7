#pragma once
// Certificates made at test time with OpenSSL (no openssl binary needed), written as PEM files
// to a temporary directory that is removed when the process exits.
//
//   const auto& certs = TestCertificates::get();       // made once per process
//   curl_easy_setopt(h, CURLOPT_CAINFO, certs.caFile.c_str());
//   setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);  // or trust the CA this way
//
// The leaf is signed by the CA and names 127.0.0.1, ::1, localhost, *.localhost, api.test and
// sub.api.test (curl matches no wildcard over a single label, so "*.localhost" serves only
// clients that do; use api.test and sub.api.test with CURLOPT_RESOLVE instead). A verifying client must refuse the other three: selfSigned (same names, signed
// by itself), expired (signed by the CA, validity ended yesterday) and otherName (signed by the
// CA for "other.test" only). TestServer serves them with ServerOptions::tls.
#include <string>

namespace tavrin::testing {

struct CertFiles {
  std::string certFile{};
  std::string keyFile{};
};

struct TestCertificates {
  static const TestCertificates& get();

  std::string dir;
  std::string caFile;
  CertFiles ca;
  CertFiles leaf;
  CertFiles selfSigned;
  CertFiles expired;
  CertFiles otherName;
};

}  // namespace tavrin::testing
