// The target proxy's rules without sockets: which hosts go direct, which proxy URLs are taken,
// and the text of a proxy's demand for credentials.
#include <gtest/gtest.h>

#include "net/proxy_texts.hpp"
#include "net/target_proxy.hpp"

namespace {

using namespace tavrin::net;

TEST(TargetProxyRules, NoProxyListMatchesNamesDomainsAndAddresses) {
  auto made = TargetProxy::make(
      {.target = "http://127.0.0.1:3128", .targetNoProxy = {"Intranet.", " .corp.example , 10.0.0.1", "0:0::1", ""}});
  ASSERT_TRUE(made) << made.error().message;
  const auto& proxy = *made.value();
  struct Case {
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"intranet", true},          {"intranet.", true},
      {"www.intranet", false},     {"corp.example", true},
      {"a.b.corp.example", true},  {"xcorp.example", false},
      {"corp.example.com", false}, {"10.0.0.1", true},
      {"10.0.0.10", false},        {"::1", true},
      {"0:0:0:0:0:0:0:1", true},   {"::2", false},
      {"example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proxy.bypasses(c.host), c.direct) << c.host;

  auto all = TargetProxy::make({.target = "http://127.0.0.1:3128", .targetNoProxy = {"*"}});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all.value()->bypasses("anything.example"));
}

TEST(TargetProxyRules, ProxyValuesAreCheckedOnceAtStart) {
  struct Case {
    const char* value;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"", ""},
      {"direct", ""},
      {"DIRECT", ""},
      {"http://u:p%40ss@proxy.example:3128/", ""},
      {"https://u:secret@proxy.example:443",
       "target proxy: proxy URL \"https://u:***@proxy.example:443\": scheme \"https\" is not supported for targets; "
       "use http://"},
      {"socks5h://proxy.example:1080",
       "target proxy: proxy URL \"socks5h://proxy.example:1080\": scheme \"socks5h\" is not supported for targets; "
       "use http://"},
      {"http://u:secret@proxy.example", "target proxy: proxy URL \"http://u:***@proxy.example\": no port"},
      {"http://proxy.example:3128/path",
       "target proxy: proxy URL \"http://proxy.example:3128/path\": a proxy URL holds "
       "only user information, host and port"},
      {"proxy.example:3128", "target proxy: proxy URL \"proxy.example:3128\": not an http://host:port URL"},
      {"system", "target proxy \"system\": no proxy finder in this program"},
      {"pac+http://u:secret@pac.example/p.pac",
       "target proxy \"pac+http://u:***@pac.example/p.pac\": no proxy finder in this program"},
  };
  for (const auto& c : cases) {
    auto made = TargetProxy::make({.target = c.value});
    EXPECT_EQ(made ? std::string() : made.error().message, c.error) << c.value;
  }
  auto endpoint = parseProxyUrl("http://u:p%40ss@Proxy.Example:3128");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->host, "proxy.example");
  EXPECT_EQ(endpoint->port, 3128);
  EXPECT_EQ(endpoint->authorization, "Basic dTpwQHNz");  // u:p@ss
  EXPECT_EQ(endpoint->shown, "http://u:***@Proxy.Example:3128");
}

TEST(TargetProxyRules, AFinderDecidesForPacAndSystem) {
  ProxyLookup finder = [](std::string) -> boost::asio::awaitable<std::string> { co_return "direct://"; };
  for (const char* value : {"system", "pac+https://pac.example/proxy.pac"}) {
    auto made = TargetProxy::make({.target = value}, finder);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made.value()->fixed(), nullptr);
    EXPECT_TRUE(made.value()->finder());
  }
}

TEST(ProxyTexts, AuthenticationDemandNamesTheOfferedSchemes) {
  struct Case {
    std::vector<std::string> values;
    const char* text;
  };
  const Case cases[] = {
      {{}, "proxy authentication required"},
      {{"NTLM", "Negotiate"}, "proxy authentication required (offered: NTLM, Negotiate)"},
      {{"Negotiate, NTLM"}, "proxy authentication required (offered: Negotiate, NTLM)"},
      {{"Basic realm=\"a, b\", charset=\"UTF-8\", Digest realm=\"x\", nonce=\"n\", qop=\"auth\""},
       "proxy authentication required (offered: Basic, Digest)"},
      {{"Negotiate YIIB==", "NTLM", "ntlm"}, "proxy authentication required (offered: Negotiate, NTLM)"},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyAuthRequired(c.values), c.text);
  EXPECT_EQ(proxyFailure("http://u:secret@p:1", "x"), "proxy http://u:***@p:1: x");
}

}  // namespace
