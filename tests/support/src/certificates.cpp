#include "support/certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "support/temp_folder.hpp"

namespace tavrin::testing {
namespace {

constexpr long kDay = 24 * 60 * 60;
constexpr const char* kTestNames =
    "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:*.localhost,DNS:api.test,DNS:sub.api.test,"
    "DNS:api.egress.test,DNS:target.egress.test";

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct CertProfile {
  const char* commonName;
  const char* names = nullptr;  // subjectAltName; none for the CA
  bool isCa = false;
  const char* usage = "serverAuth";  // extended key usage of a leaf
  long notBefore = -kDay;            // seconds from now
  long notAfter = 365 * kDay;
};

// Issues a certificate for `key`; self-signed when issuer is null.
Cert issue(const CertProfile& profile, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.notAfter);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tavrin tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(profile.commonName), -1,
                             -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (profile.isCa) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, profile.usage);
    addExtension(cert.get(), signer, NID_subject_alt_name, profile.names);
  }
  check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

void writeFile(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "cannot create a PEM file");
  const int ok = write(f);
  check(std::fclose(f) == 0 && ok == 1, "cannot write a PEM file");
}

CertFiles save(const std::string& dir, const std::string& stem, X509* cert, EVP_PKEY* key) {
  CertFiles files{dir + "/" + stem + ".pem", dir + "/" + stem + "-key.pem"};
  writeFile(files.certFile, [&](FILE* f) { return PEM_write_X509(f, cert); });
  writeFile(files.keyFile,
            [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  return files;
}

// Owns the directory and removes it at exit.
struct Store {
  TestCertificates certs;

  Store() {
    certs.dir = makeTempFolder("tavrin-certs").string();

    Key caKey = newKey();
    Cert ca = issue({.commonName = "Tavrin Test CA", .isCa = true}, caKey.get(), nullptr, nullptr);
    certs.ca = save(certs.dir, "ca", ca.get(), caKey.get());
    certs.caFile = certs.ca.certFile;

    Key key = newKey();
    Cert leaf = issue({.commonName = "localhost", .names = kTestNames}, key.get(), ca.get(), caKey.get());
    certs.leaf = save(certs.dir, "leaf", leaf.get(), key.get());

    Cert self = issue({.commonName = "localhost", .names = kTestNames}, key.get(), nullptr, nullptr);
    certs.selfSigned = save(certs.dir, "self-signed", self.get(), key.get());

    Cert expired = issue({.commonName = "localhost", .names = kTestNames, .notBefore = -30 * kDay, .notAfter = -kDay},
                         key.get(), ca.get(), caKey.get());
    certs.expired = save(certs.dir, "expired", expired.get(), key.get());

    Cert other = issue({.commonName = "other.test", .names = "DNS:other.test"}, key.get(), ca.get(), caKey.get());
    certs.otherName = save(certs.dir, "other-name", other.get(), key.get());

    Key otherCaKey = newKey();
    Cert otherCa = issue({.commonName = "Tavrin Other Test CA", .isCa = true}, otherCaKey.get(), nullptr, nullptr);
    certs.otherCa = save(certs.dir, "other-ca", otherCa.get(), otherCaKey.get());
    Cert otherCaLeaf =
        issue({.commonName = "localhost", .names = kTestNames}, key.get(), otherCa.get(), otherCaKey.get());
    certs.otherCaLeaf = save(certs.dir, "other-ca-leaf", otherCaLeaf.get(), key.get());

    Key intermediateKey = newKey();
    Cert intermediate =
        issue({.commonName = "Tavrin Test Client CA", .isCa = true}, intermediateKey.get(), ca.get(), caKey.get());
    Key clientKey = newKey();
    Cert client = issue({.commonName = "tavrin-client", .names = "DNS:tavrin-client", .usage = "clientAuth"},
                        clientKey.get(), intermediate.get(), intermediateKey.get());
    certs.client = save(certs.dir, "client", client.get(), clientKey.get());
    writeFile(certs.client.certFile, [&](FILE* f) {
      return PEM_write_X509(f, client.get()) == 1 && PEM_write_X509(f, intermediate.get()) == 1 ? 1 : 0;
    });
    certs.clientEncryptedKey = certs.dir + "/client-key-encrypted.pem";
    writeFile(certs.clientEncryptedKey, [&](FILE* f) {
      const std::string passphrase = kClientKeyPassphrase;
      return PEM_write_PrivateKey(f, clientKey.get(), EVP_aes_256_cbc(),
                                  reinterpret_cast<const unsigned char*>(passphrase.data()),
                                  static_cast<int>(passphrase.size()), nullptr, nullptr);
    });
  }

  ~Store() {
    std::error_code ec;
    std::filesystem::remove_all(certs.dir, ec);
  }
};

}  // namespace

const TestCertificates& TestCertificates::get() {
  static const Store store;
  return store.certs;
}

}  // namespace tavrin::testing
