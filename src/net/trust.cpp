/*
 * Loads extra authorities, host patterns and a client certificate with its key, and applies them
 * to OpenSSL contexts. load gives complete settings, a null pointer when no option is set, or an
 * error that names the option. Each file is read into a FileText and parsed through a memory BIO,
 * and the resulting OpenSSL objects pass to TrustSettings, whose destructor frees them. Loaded
 * settings are const: host questions go through hostMatches, and contexts and stores take their
 * own references to the certificates and the key.
 */
#include "net/trust.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error_words.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// File contents that may be secret (a key, a passphrase): wiped before the memory is freed.
// Sized once from the file, so that no reallocation leaves a copy behind.
class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() {
    // Wipes the whole buffer, not just the size_ bytes of the view, so a read that failed midway
    // is covered too.
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

  // Reads path whole; the error is the system's reason in lower case.
  std::optional<std::string> read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return reason(errno);
    struct stat info {};
    // On some systems fopen opens a directory for reading and only the read fails, so directories
    // are refused here with their own reason.
    if (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
      // The reason is taken before fclose, which may change errno. If fstat failed, info is still
      // zeroed and not a directory, so errno is used.
      const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
      std::fclose(file);
      return reason(error);
    }
    bytes_.resize(static_cast<std::size_t>(info.st_size));
    const std::size_t got = std::fread(bytes_.data(), 1, bytes_.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return reason(EIO);
    // The file may have shrunk since fstat; the view covers only the bytes that were read.
    size_ = got;
    return std::nullopt;
  }

  std::string_view view() const { return {bytes_.data(), size_}; }
  // The text up to the first line end.
  std::string_view firstLine() const {
    auto text = view();
    // Without a line end, find gives npos and substr keeps the whole text. "secret\r\nnote" gives
    // "secret".
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) text.remove_suffix(1);
    return text;
  }

 private:
  static std::string reason(int error) { return platform::errorWords(error); }

  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The BIO reads the text in place and does not copy it, so the text must outlive the BIO.
Bio memoryBio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

// Every PEM certificate of the file at path, in order; at least one. The error starts with
// option and path.
utils::Result<std::vector<X509*>> readCertificates(std::string_view option, const std::string& path) {
  const std::string named = std::string(option) + " " + path + ": ";
  FileText text;
  if (auto error = text.read(path)) return utils::Error{named + *error};
  std::vector<X509*> found;
  Bio bio = memoryBio(text.view());
  // An error left in this thread's queue by earlier work would otherwise be taken for a parse
  // failure after the loop.
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) found.push_back(cert);
  // The loop ends at the end of the input ("no start line") or at a certificate that did not parse.
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  if (error != 0 && ERR_GET_REASON(error) != PEM_R_NO_START_LINE) {
    // Until the vector is returned the certificates belong to this function; after that the caller
    // must free them.
    for (X509* cert : found) X509_free(cert);
    return utils::Error{named + "a certificate does not parse"};
  }
  if (found.empty()) return utils::Error{named + "no certificate found"};
  return found;
}

// Brings a host to the form in which names are compared: "[::1]" becomes "::1", and "Example.COM."
// becomes "example.com". Only one final dot is dropped.
std::string lowerHost(std::string_view name) {
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.ends_with('.')) name.remove_suffix(1);
  return text::lowerAscii(name);
}

bool anyMatches(const std::vector<std::string>& patterns, std::string_view host) {
  for (const auto& pattern : patterns)
    if (hostMatches(pattern, host)) return true;
  return false;
}

// A name, or "*." and a domain; no other wildcard.
bool validPattern(std::string_view pattern) {
  // "*.example.com" is checked as "example.com". "*" and "a.*.com" fail on the star that is left,
  // and "*." fails as empty.
  if (pattern.starts_with("*.")) pattern.remove_prefix(2);
  return !pattern.empty() && pattern != "." && pattern.find('*') == std::string_view::npos;
}

// The error for the first name that is not a valid pattern, if any.
std::optional<utils::Error> checkPatterns(std::string_view option, const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (!validPattern(name))
      return utils::Error{std::string(option) + " " + name + ": give a host name, or '*.' and a domain"};
  return std::nullopt;
}

// Passed to givePassphrase through OpenSSL's user data pointer. asked records that the key was
// encrypted, which lets load tell a missing or wrong passphrase from a file without a key.
struct Passphrase {
  std::string_view text;
  bool asked = false;
};

// Called by OpenSSL only when the key is encrypted. Returning -1 makes the decryption fail; a
// passphrase longer than the buffer is refused rather than cut. Having a callback at all also
// keeps OpenSSL from prompting on the terminal.
int givePassphrase(char* buffer, int size, int, void* userdata) {
  auto& passphrase = *static_cast<Passphrase*>(userdata);
  passphrase.asked = true;
  if (passphrase.text.empty() || passphrase.text.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, passphrase.text.data(), passphrase.text.size());
  return static_cast<int>(passphrase.text.size());
}

}  // namespace

bool hostMatches(std::string_view pattern, std::string_view host) {
  const std::string p = lowerHost(pattern);
  const std::string h = lowerHost(host);
  if (p.starts_with("*.")) {
    const std::string_view suffix = std::string_view(p).substr(1);  // ".example.com"
    // The suffix keeps its dot, so "*.example.com" matches "a.example.com" and "a.b.example.com",
    // but neither "example.com" nor "badexample.com".
    return h.size() > suffix.size() && h.ends_with(suffix);
  }
  return p == h;
}

TrustSettings::~TrustSettings() {
  for (X509* cert : authorities_) X509_free(cert);
  if (clientCert_) X509_free(clientCert_);
  if (clientChain_) sk_X509_pop_free(clientChain_, X509_free);
  if (clientKey_) EVP_PKEY_free(clientKey_);
}

utils::Result<std::shared_ptr<const TrustSettings>> TrustSettings::load(const TrustOptions& options) {
  using Error = utils::Error;
  if (options.empty()) return std::shared_ptr<const TrustSettings>();
  // Owns each OpenSSL object once it is stored, so the early returns below free what was loaded so
  // far.
  std::shared_ptr<TrustSettings> settings(new TrustSettings());

  for (const auto& path : options.caFiles) {
    auto certs = readCertificates("--ca-file", path);
    if (!certs) return certs.error();
    // Ownership of the raw pointers moves to settings here.
    settings->authorities_.insert(settings->authorities_.end(), certs->begin(), certs->end());
  }

  if (auto error = checkPatterns("--insecure-host", options.insecureHosts)) return *error;
  if (auto error = checkPatterns("--client-cert-host", options.clientCertHosts)) return *error;
  settings->insecureHosts_ = options.insecureHosts;
  settings->clientCertHosts_ = options.clientCertHosts;

  // Without a client certificate, the options that depend on one are errors rather than being
  // silently ignored.
  if (options.clientCert.empty()) {
    if (!options.clientKey.empty()) return Error{"--client-key needs --client-cert"};
    if (!options.clientKeyPassphraseFile.empty()) return Error{"--client-key-passphrase-file needs --client-key"};
    if (!options.clientCertHosts.empty()) return Error{"--client-cert-host needs --client-cert"};
    return std::shared_ptr<const TrustSettings>(std::move(settings));
  }
  if (options.clientKey.empty()) return Error{"--client-cert needs --client-key"};

  const std::string& certPath = options.clientCert;
  auto certs = readCertificates("--client-cert", certPath);
  if (!certs) return certs.error();
  // The first certificate of the file is the client's own and the rest, in file order, are its
  // chain. front() is valid because readCertificates fails on an empty result.
  settings->clientCert_ = certs->front();
  settings->clientChain_ = sk_X509_new_null();
  for (std::size_t i = 1; i < certs->size(); ++i) sk_X509_push(settings->clientChain_, certs.value()[i]);

  // Must live until the key is parsed, since passphrase only holds a view into it.
  FileText passphraseText;
  const std::string& passphrasePath = options.clientKeyPassphraseFile;
  if (!passphrasePath.empty()) {
    if (auto error = passphraseText.read(passphrasePath))
      return Error{"--client-key-passphrase-file " + passphrasePath + ": " + *error};
    // An empty first line is refused, so an empty passphrase text later on means that no file was
    // given.
    if (passphraseText.firstLine().empty())
      return Error{"--client-key-passphrase-file " + passphrasePath + ": the first line is empty"};
  }
  const std::string& keyPath = options.clientKey;
  FileText keyText;
  if (auto error = keyText.read(keyPath)) return Error{"--client-key " + keyPath + ": " + *error};
  Passphrase passphrase{passphraseText.firstLine()};
  Bio keyBio = memoryBio(keyText.view());
  settings->clientKey_ = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, &givePassphrase, &passphrase);
  ERR_clear_error();
  if (!settings->clientKey_) {
    // The callback ran, so the key is encrypted; whether a passphrase file was given decides which
    // of the two messages fits.
    if (passphrase.asked && passphrasePath.empty())
      return Error{"--client-key " + keyPath +
                   ": the key is encrypted; give its passphrase with "
                   "--client-key-passphrase-file"};
    if (passphrase.asked)
      return Error{"--client-key " + keyPath + ": the passphrase in " + passphrasePath + " does not decrypt the key"};
    return Error{"--client-key " + keyPath + ": no private key found"};
  }
  // Catches a certificate paired with the wrong key at load time instead of during a handshake.
  if (X509_check_private_key(settings->clientCert_, settings->clientKey_) != 1) {
    ERR_clear_error();
    return Error{"--client-cert " + certPath + " and --client-key " + keyPath + " do not match"};
  }
  return std::shared_ptr<const TrustSettings>(std::move(settings));
}

void TrustSettings::addAuthorities(X509_STORE* store) const {
  // The store takes its own reference to each certificate, so the destructor's X509_free stays
  // correct.
  for (X509* cert : authorities_) X509_STORE_add_cert(store, cert);  // a root already there is fine
  ERR_clear_error();
}

bool TrustSettings::skipsVerification(std::string_view host) const { return anyMatches(insecureHosts_, host); }

bool TrustSettings::offersCertificateTo(std::string_view host) const {
  // An empty host list means that the certificate is offered to every host.
  return clientCert_ && (clientCertHosts_.empty() || anyMatches(clientCertHosts_, host));
}

bool TrustSettings::useClientCertificate(SSL_CTX* ctx) const {
  // The final 1 lets the call replace a certificate and key already set on the context.
  return SSL_CTX_use_cert_and_key(ctx, clientCert_, clientKey_, clientChain_, 1) == 1;
}

}  // namespace tavrin::net
