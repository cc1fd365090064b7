// OpenSSL's default store, which SSL_CERT_FILE and SSL_CERT_DIR may move. curl, opened on first
// use, is told those variables itself, so that both clients trust the same roots.
#include "net/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>

#include "net/curl_on_demand.hpp"

namespace tavrin::net {
namespace {

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

void trustSystemRoots(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
}

CurlRoots curlSystemRoots() { return {envOrEmpty("SSL_CERT_FILE"), envOrEmpty("SSL_CERT_DIR")}; }

void useSystemRoots(CURL* easy, const CurlRoots& roots) {
  if (!roots.file.empty()) curl::easySetopt(easy, CURLOPT_CAINFO, roots.file.c_str());
  if (!roots.folder.empty()) curl::easySetopt(easy, CURLOPT_CAPATH, roots.folder.c_str());
}

}  // namespace tavrin::net
