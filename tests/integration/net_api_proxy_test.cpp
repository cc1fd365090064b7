// The API-server client behind corporate proxies: squid with each authentication scheme, the
// proxy's sources (settings, environment, PAC file, GNOME's settings), the failure texts, and
// the one log line that names the proxy without its password. Host names that only squid
// resolves prove that a request went through it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "net/proxy_finder.hpp"
#include "net_harness.hpp"
#include "support/certificates.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/gnome_proxy_settings.hpp"
#include "support/kerberos_realm.hpp"
#include "support/pac_server.hpp"
#include "support/squid_proxy.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::ProxyAuth;
using testing::ScopedEnvironment;
using testing::SquidProxy;
using testing::TestServer;

class Lines final : public utils::Writer {
 public:
  std::optional<std::string> write(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    text_ += line;
    return std::nullopt;
  }
  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// A finder for the API server whose log lines are kept.
struct Finder {
  explicit Finder(const std::string& value) {
    auto setting = net::parseProxySetting(value);
    if (!setting) throw std::runtime_error(setting.error().message);
    finder = std::make_shared<net::ProxyFinder>(setting.value(), net::ProxyFallback::EnvironmentThenSystem,
                                                utils::Logger(lines), "API server");
  }
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<net::ProxyFinder> finder;
};

// No proxy variable, and the CA of the test servers trusted.
std::vector<std::string> cleanEnvironment() {
  auto entries = testing::proxyVariableNames();
  entries.push_back("SSL_CERT_FILE=" + testing::TestCertificates::get().caFile);
  return entries;
}

struct SchemeCase {
  const char* name;
  std::vector<ProxyAuth> auth;
  std::vector<testing::ProxyUser> users;
  std::string credentials;  // "user:password@" as it stands in the proxy URL, or empty
  const char* scheme;       // as squid's log names it
};

TEST(ApiClientProxy, AuthenticatesWithWhicheverSchemeTheProxyOffers) {
  ScopedEnvironment clean(cleanEnvironment());
  testing::KerberosRealm realm;
  ScopedEnvironment kerberos(realm.clientEnvironment());
  const std::vector<SchemeCase> cases = {
      // The password is percent-encoded in the URL and reaches the proxy decoded.
      {"Basic", {ProxyAuth::Basic}, {{"bob", "p@ss:w/rd"}}, "bob:p%40ss%3Aw%2Frd@", "Basic"},
      {"Digest", {ProxyAuth::Digest}, {{"alice", "wonderland"}}, "alice:wonderland@", "Digest"},
      {"NTLM", {ProxyAuth::Ntlm}, {}, "CORP%5Calice:secret@", "NTLM"},
      // The user's Kerberos ticket, no password; the proxy also offers a scheme we cannot satisfy.
      {"Negotiate", {ProxyAuth::Negotiate, ProxyAuth::Basic}, {{"alice", "wonderland"}}, "", "Negotiate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SquidProxy proxy({.auth = c.auth, .users = c.users, .realm = &realm});
    TestServer plain;
    TestServer secure(TestServer::Handler{}, {.tls = testing::Tls::Leaf});
    const std::string proxyUrl = "http://" + c.credentials + proxy.hostPort();
    Finder finder(proxyUrl);
    {
      Harness h;
      net::ApiClient api(h.engine(), finder.finder);
      for (const auto* server : {&plain, &secure}) {
        auto out = h.run(fetch(api, request("POST", proxy.targetUrl(*server, "/atg/response/1/2"), "{}")));
        ASSERT_EQ(out.error, "");
        EXPECT_EQ(out.status, 200);
        EXPECT_EQ(server->requestCount(), 1u);
      }
    }
    // squid logs a tunnel once it closes, here with the client's pool.
    std::vector<testing::SquidLogEntry> admitted;
    ASSERT_TRUE(testing::eventually(
        [&] {
          admitted.clear();
          for (const auto& entry : proxy.accessLog())
            if (entry.status == 200) admitted.push_back(entry);
          return admitted.size() == 2;
        },
        5s));
    for (const auto& entry : admitted) EXPECT_EQ(entry.scheme, c.scheme) << entry.method;
    const auto lines = finder.lines->text();
    EXPECT_NE(lines.find("using a proxy for the API server"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"source\": \"settings\""), std::string::npos) << lines;
    for (const auto& user : c.users) EXPECT_EQ(lines.find(user.password), std::string::npos) << lines;
    if (!c.credentials.empty()) {
      EXPECT_NE(lines.find(":***@" + proxy.hostPort()), std::string::npos) << lines;
    }
    // One line however many exchanges used the proxy.
    EXPECT_EQ(lines.find("using a proxy", lines.find("using a proxy") + 1), std::string::npos) << lines;
  }
}

TEST(ApiClientProxy, FindsTheProxyInEachSource) {
  SquidProxy proxy;
  TestServer server;
  testing::PacServer pac(testing::pacScript({"api.egress.test"}, proxy.hostPort()));
  auto manual = testing::GnomeProxySettings::manual("127.0.0.1", proxy.port());
  auto automatic = testing::GnomeProxySettings::automatic(pac.url());
  struct Case {
    const char* name;
    std::string value;             // --api-proxy
    std::vector<std::string> env;  // beside a clean environment
    std::string source;            // of the log line
  };
  const std::vector<Case> cases = {
      {"settings", proxy.url(), {}, "settings"},
      {"environment", "", {"HTTP_PROXY=" + proxy.url(), "NO_PROXY=other.test"}, "environment"},
      {"pac+URL", "pac+" + pac.url(), {}, "PAC at " + pac.url()},
      {"GNOME, manual", "", manual.environment(), "system"},
      {"GNOME, PAC file", "", automatic.environment(), "system"},
      {"system, though the environment names another", "system",
       [&] {
         auto env = manual.environment();
         env.push_back("HTTP_PROXY=http://127.0.0.1:9");
         return env;
       }(),
       "system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment clean(cleanEnvironment());
    ScopedEnvironment env(c.env);
    const auto before = proxy.accessLog().size();
    Finder finder(c.value);
    Harness h;
    net::ApiClient api(h.engine(), finder.finder);
    for (int i = 0; i < 2; ++i) {  // the second answer comes from the cache
      auto out = h.run(fetch(api, request("GET", proxy.targetUrl(server, "/atg/requests/1"))));
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(out.status, 200);
    }
    EXPECT_EQ(proxy.waitForLog(before + 2).size(), before + 2);
    EXPECT_NE(finder.lines->text().find("\"source\": \"" + c.source + "\""), std::string::npos) << finder.lines->text();
  }
}

TEST(ApiClientProxy, DirectOverridesTheEnvironmentAndUnproxiedHostsStayDirect) {
  SquidProxy proxy;
  TestServer server;
  testing::PacServer pac(testing::pacScript({"api.egress.test"}, proxy.hostPort()));
  struct Case {
    const char* name;
    std::string value;
    std::vector<std::string> env;
  };
  const std::vector<Case> cases = {
      {"direct", "direct", {"HTTP_PROXY=" + proxy.url(), "HTTPS_PROXY=" + proxy.url()}},
      {"PAC answering DIRECT", "pac+" + pac.url(), {}},
      {"no source at all", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment clean(cleanEnvironment());
    ScopedEnvironment env(c.env);
    Finder finder(c.value);
    Harness h;
    net::ApiClient api(h.engine(), finder.finder);
    auto out = h.run(fetch(api, request("GET", server.url() + "/atg/requests/1")));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(proxy.accessLog().size(), 0u);
    EXPECT_EQ(finder.lines->text(), "");
  }
}

TEST(ApiClientProxy, FailuresNameTheProxy) {
  ScopedEnvironment clean(cleanEnvironment());
  testing::KerberosRealm realm;
  ScopedEnvironment kerberos(realm.clientEnvironment());
  realm.destroyTicket();
  SquidProxy demanding({.auth = {ProxyAuth::Digest, ProxyAuth::Negotiate}, .realm = &realm});
  TestServer plain;
  TestServer secure(TestServer::Handler{}, {.tls = testing::Tls::Leaf});
  struct Case {
    const char* name;
    std::string proxy;
    std::string url;
    std::string error;
  };
  const std::string refused = "proxyconnect tcp: dial tcp 127.0.0.1:9: connect: connection refused";
  const std::string unsatisfied = "proxy http://127.0.0.1:" + std::to_string(demanding.port()) +
                                  ": proxy authentication required (offered: Digest, Negotiate)";
  const std::vector<Case> cases = {
      {"refused, http", "http://u:secret@127.0.0.1:9", plain.url() + "/x", refused},
      {"refused, https", "http://u:secret@127.0.0.1:9", secure.url() + "/x", refused},
      {"407, http", demanding.url(), demanding.targetUrl(plain, "/x"), unsatisfied},
      {"407, CONNECT", demanding.url(), demanding.targetUrl(secure, "/x"), unsatisfied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finder finder(c.proxy);
    Harness h;
    net::ApiClient api(h.engine(), finder.finder);
    auto out = h.run(fetch(api, request("GET", c.url)));
    EXPECT_EQ(out.error, "Get \"" + c.url + "\": " + c.error);
    EXPECT_EQ(out.error.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavrin::nettest
