// Extra trusted roots, hosts exempt from certificate checks and client certificates toward
// targets, over real TLS with certificates made at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "net/trust.hpp"
#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::ClientCerts;
using testing::TestServer;
using testing::Tls;

const testing::TestCertificates& certs() { return testing::TestCertificates::get(); }

std::shared_ptr<const net::TrustSettings> loaded(const net::TrustOptions& options) {
  auto trust = net::TrustSettings::load(options);
  if (!trust) throw std::runtime_error(trust.error().message);
  return trust.value();
}

// A file of the given text beside the test certificates.
std::string fileWith(const std::string& name, const std::string& text) {
  const std::string path = certs().dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The environment entry by which SSL_CERT_FILE names path (unset when empty); engines read it when made.
std::string systemStore(const std::string& path) { return path.empty() ? "SSL_CERT_FILE" : "SSL_CERT_FILE=" + path; }

// The port of a server as text, and resolve overrides that send these names to it.
std::vector<std::string> namesFor(const TestServer& server, std::initializer_list<const char*> names) {
  std::vector<std::string> entries;
  for (const char* name : names)
    entries.push_back(std::string(name) + ":" + std::to_string(server.port()) + ":127.0.0.1");
  return entries;
}

std::string urlOf(const TestServer& server, const std::string& host) {
  return "https://" + host + ":" + std::to_string(server.port()) + "/t";
}

TEST(Trust, ExtraRootsJoinTheSystemStoreForTargetsAndApiServer) {
  struct Case {
    bool api;                 // the API-server client, else the target client
    std::string systemStore;  // SSL_CERT_FILE
    std::vector<std::string> caFiles;
    Tls served;
    bool accepted;
  };
  const auto& c0 = certs();
  // clang-format off
  const std::vector<Case> cases = {
      {false, "", {}, Tls::OtherCa, false},
      {false, "", {c0.otherCa.certFile}, Tls::OtherCa, true},
      {false, c0.caFile, {c0.otherCa.certFile}, Tls::OtherCa, true},
      {false, c0.caFile, {c0.otherCa.certFile}, Tls::Leaf, true},  // the system store still counts
      {false, "", {c0.otherCa.certFile}, Tls::Leaf, false},        // and only named roots are added
      {false, "", {c0.otherCa.certFile, c0.caFile}, Tls::Leaf, true},
      {false, "", {c0.caFile}, Tls::OtherName, false},              // names are still checked
      {true, "", {}, Tls::Leaf, false},
      {true, "", {c0.caFile}, Tls::Leaf, true},
      {true, c0.otherCa.certFile, {c0.caFile}, Tls::OtherCa, true},
      {true, c0.otherCa.certFile, {c0.caFile}, Tls::Leaf, true},
      {true, "", {c0.otherCa.certFile}, Tls::Leaf, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE((c.api ? "api " : "target ") + c.systemStore + " " + std::to_string(c.caFiles.size()) + " " +
                 std::to_string(static_cast<int>(c.served)));
    const testing::ScopedEnvironment store({systemStore(c.systemStore)});
    TestServer server(TestServer::Handler{}, {.tls = c.served});
    Harness h;
    h.engine().setTrust(loaded({.caFiles = c.caFiles}));
    net::TargetClient target(h.engine(), {.limit = 5s});
    net::ApiClient api(h.engine());
    auto out = c.api ? h.run(fetch(api, request("GET", server.url() + "/t")))
                     : h.run(fetch(target, request("GET", server.url() + "/t")));
    if (c.accepted) {
      EXPECT_EQ(out.error, "");
      EXPECT_EQ(out.body, "ok");
    } else {
      EXPECT_NE(out.error, "");
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

TEST(Trust, InsecureHostSkipsTheCheckForThatHostOnly) {
  struct Case {
    std::string pattern;
    std::string host;
    bool accepted;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"api.test", "api.test", true},          {"API.Test.", "api.test", true},
      {"api.test", "sub.api.test", false},     {"*.api.test", "sub.api.test", true},
      {"*.api.test", "deep.sub.api.test", true}, {"*.api.test", "api.test", false},
      {"*.api.test", "xapi.test", false},      {"127.0.0.1", "127.0.0.1", true},
      {"api.test", "127.0.0.1", false},
  };
  // clang-format on
  TestServer server(TestServer::Handler{}, {.tls = Tls::SelfSigned});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.host);
    Harness h;
    h.engine().setResolveOverrides(namesFor(server, {"api.test", "sub.api.test", "deep.sub.api.test", "xapi.test"}));
    h.engine().setTrust(loaded({.insecureHosts = {c.pattern}}));
    net::TargetClient client(h.engine(), {.limit = 5s});
    auto out = h.run(fetch(client, request("GET", urlOf(server, c.host))));
    if (c.accepted)
      EXPECT_EQ(out.error, "");
    else
      EXPECT_NE(out.error.find("tls: failed to verify certificate"), std::string::npos) << out.error;
  }
}

TEST(Trust, TargetRequiringAClientCertificate) {
  const auto& c0 = certs();
  const std::string passphraseFile = fileWith("passphrase", std::string(testing::kClientKeyPassphrase) + "\n");
  struct Case {
    const char* label;
    net::TrustOptions options;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"none", {.caFiles = {c0.caFile}}, false},
      {"plain key", {.caFiles = {c0.caFile}, .clientCert = c0.client.certFile, .clientKey = c0.client.keyFile}, true},
      {"encrypted key",
       {.caFiles = {c0.caFile},
        .clientCert = c0.client.certFile,
        .clientKey = c0.clientEncryptedKey,
        .clientKeyPassphraseFile = passphraseFile},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestServer server(TestServer::Handler{}, {.tls = Tls::Leaf, .clientCerts = ClientCerts::Require});
    Harness h;
    h.engine().setTrust(loaded(c.options));
    net::TargetClient client(h.engine(), {.limit = 5s});
    auto out = h.run(fetch(client, request("GET", server.url() + "/t")));
    if (c.accepted) {
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(out.body, "ok");
      EXPECT_EQ(server.requests().at(0).clientCertificate, "tavrin-client");
    } else {
      EXPECT_NE(out.error, "");
      EXPECT_EQ(server.requestCount(), 0u);
    }
  }
}

TEST(Trust, ClientCertificateGoesOnlyToItsHosts) {
  struct Case {
    std::vector<std::string> hosts;
    std::string host;
    bool offered;
  };
  const std::vector<Case> cases = {
      {{}, "127.0.0.1", true},
      {{}, "api.test", true},
      {{"api.test"}, "api.test", true},
      {{"api.test"}, "sub.api.test", false},
      {{"api.test"}, "127.0.0.1", false},
      {{"*.api.test"}, "sub.api.test", true},
      {{"*.api.test"}, "api.test", false},
      {{"other.test", "127.0.0.1"}, "127.0.0.1", true},
  };
  const auto& c0 = certs();
  TestServer server(TestServer::Handler{}, {.tls = Tls::Leaf, .clientCerts = ClientCerts::Ask});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.hosts.size()));
    Harness h;
    h.engine().setResolveOverrides(namesFor(server, {"api.test", "sub.api.test"}));
    h.engine().setTrust(loaded({.caFiles = {c0.caFile},
                                .clientCert = c0.client.certFile,
                                .clientKey = c0.client.keyFile,
                                .clientCertHosts = c.hosts}));
    net::TargetClient client(h.engine(), {.limit = 5s});
    auto out = h.run(fetch(client, request("GET", urlOf(server, c.host))));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(server.requests().back().clientCertificate, c.offered ? "tavrin-client" : "");
  }
}

TEST(Trust, BadFilesAreErrorsNamingThem) {
  const auto& c0 = certs();
  const std::string missing = c0.dir + "/missing.pem";
  const std::string text = fileWith("notes.txt", "not a certificate\n");
  const std::string broken = fileWith("broken.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  const std::string wrongPassphrase = fileWith("wrong-passphrase", "not the passphrase\n");
  const std::string emptyPassphrase = fileWith("empty-passphrase", "\nsecond line\n");
  struct Case {
    net::TrustOptions options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.caFiles = {c0.caFile, missing}}, "--ca-file " + missing + ": no such file or directory"},
      {{.caFiles = {text}}, "--ca-file " + text + ": no certificate found"},
      {{.caFiles = {c0.leaf.keyFile}}, "--ca-file " + c0.leaf.keyFile + ": no certificate found"},
      {{.caFiles = {c0.dir}}, "--ca-file " + c0.dir + ": is a directory"},
      {{.caFiles = {broken}}, "--ca-file " + broken + ": a certificate does not parse"},
      {{.clientCert = c0.client.certFile, .clientKey = c0.leaf.keyFile},
       "--client-cert " + c0.client.certFile + " and --client-key " + c0.leaf.keyFile + " do not match"},
      {{.clientCert = text, .clientKey = c0.client.keyFile}, "--client-cert " + text + ": no certificate found"},
      {{.clientCert = c0.client.certFile, .clientKey = c0.caFile},
       "--client-key " + c0.caFile + ": no private key found"},
      {{.clientCert = c0.client.certFile, .clientKey = missing},
       "--client-key " + missing + ": no such file or directory"},
      {{.clientCert = c0.client.certFile, .clientKey = c0.clientEncryptedKey},
       "--client-key " + c0.clientEncryptedKey +
           ": the key is encrypted; give its passphrase with --client-key-passphrase-file"},
      {{.clientCert = c0.client.certFile,
        .clientKey = c0.clientEncryptedKey,
        .clientKeyPassphraseFile = wrongPassphrase},
       "--client-key " + c0.clientEncryptedKey + ": the passphrase in " + wrongPassphrase +
           " does not decrypt the key"},
      {{.clientCert = c0.client.certFile, .clientKey = c0.clientEncryptedKey, .clientKeyPassphraseFile = missing},
       "--client-key-passphrase-file " + missing + ": no such file or directory"},
      {{.clientCert = c0.client.certFile,
        .clientKey = c0.clientEncryptedKey,
        .clientKeyPassphraseFile = emptyPassphrase},
       "--client-key-passphrase-file " + emptyPassphrase + ": the first line is empty"},
      {{.clientCert = c0.client.certFile}, "--client-cert needs --client-key"},
      {{.clientKey = c0.client.keyFile}, "--client-key needs --client-cert"},
      {{.clientCertHosts = {"api.test"}}, "--client-cert-host needs --client-cert"},
      {{.insecureHosts = {"*."}}, "--insecure-host *.: give a host name, or '*.' and a domain"},
      {{.insecureHosts = {"a.*.test"}}, "--insecure-host a.*.test: give a host name, or '*.' and a domain"},
  };
  for (const auto& c : cases) {
    auto trust = net::TrustSettings::load(c.options);
    ASSERT_FALSE(trust) << c.error;
    EXPECT_EQ(trust.error().message, c.error);
    EXPECT_EQ(trust.error().message.find("not the passphrase"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::nettest
