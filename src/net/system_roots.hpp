#pragma once
// The roots the system trusts, for both outbound clients. The pair of implementations is in the
// platform's folder: OpenSSL's default store here, the system's certificate store elsewhere.
#include <curl/curl.h>
#include <openssl/types.h>

#include <string>

namespace tavrin::net {

// Makes ctx trust the system's roots, beside what it trusts already. Without any store, every
// certificate then fails to verify.
void trustSystemRoots(SSL_CTX* ctx);

// Where curl finds the system's roots; empty fields leave curl's own default.
struct CurlRoots {
  std::string file;
  std::string folder;
};

// Read when an engine is made, so that the environment of that moment counts.
CurlRoots curlSystemRoots();

// Makes the easy handle trust roots.
void useSystemRoots(CURL* easy, const CurlRoots& roots);

}  // namespace tavrin::net
