// The proxy rules without sockets: which hosts go direct, which proxy URLs are taken, and the
// text of a proxy's demand for credentials.
#include <gtest/gtest.h>

#include "net/no_proxy_list.hpp"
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

// NO_PROXY as curl applies it: a plain name covers the names below it too. Everything else is
// read as the target client's list reads it.
TEST(NoProxyLists, TheEnvironmentsNamesCoverTheirSubdomains) {
  NoProxyList exact(NoProxyList::Names::Exact);
  NoProxyList andBelow(NoProxyList::Names::AndBelow);
  for (auto* list : {&exact, &andBelow}) list->add("Intranet, .corp.example,, [::1] ,10.0.0.1");
  struct Case {
    const char* host;
    bool exact;
    bool andBelow;
  };
  const Case cases[] = {
      {"intranet", true, true},        {"INTRANET.", true, true},     {"www.intranet", false, true},
      {"xintranet", false, false},     {"corp.example", true, true},  {"a.corp.example", true, true},
      {"xcorp.example", false, false}, {"0:0::1", true, true},        {"10.0.0.1", true, true},
      {"a.10.0.0.1", false, false},    {"example.com", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exact.matches(c.host), c.exact) << c.host;
    EXPECT_EQ(andBelow.matches(c.host), c.andBelow) << c.host;
  }
  EXPECT_FALSE(NoProxyList(NoProxyList::Names::AndBelow).matches("intranet"));
}

TEST(NoProxyLists, TheSettingsTakeOnlyHostsDomainsAndAddresses) {
  auto entries = NoProxyList::checkedEntries(" Intranet ,, .Corp.Example,[::1],10.0.0.1, *,a_b");
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries.value(), (std::vector<std::string>{"intranet", ".corp.example", "::1", "10.0.0.1", "*", "a_b"}));
  for (const char* bad : {"a/b", "user@host", ".", "[::1", "*.corp"}) {
    auto refused = NoProxyList::checkedEntries(std::string("ok,") + bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message,
              "\"" + std::string(bad) + "\" is neither a host name, a .domain nor an IP address");
  }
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

  // What a finder answers is read once, then checked for the target client.
  struct Answer {
    const char* url;
    const char* fault;  // empty: usable
  };
  const Answer answers[] = {
      {"http://proxy.example:3128", ""},
      {"HTTPS://u:secret@proxy.example:443",
       "proxy URL \"HTTPS://u:***@proxy.example:443\": scheme \"HTTPS\" is not supported for targets; use http://"},
      {"http://proxy.example", "proxy URL \"http://proxy.example\": no port"},
  };
  for (const auto& a : answers) {
    auto answer = parseProxyEndpoint(a.url);
    ASSERT_TRUE(answer) << a.url;
    EXPECT_EQ(targetProxyFault(answer.value()), a.fault) << a.url;
  }
}

TEST(TargetProxyRules, AFinderDecidesForPacAndSystem) {
  ProxyLookup finder = [](std::string) -> boost::asio::awaitable<std::optional<ProxyEndpoint>> {
    co_return std::nullopt;
  };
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
  EXPECT_EQ(failureAtProxy(parseProxyEndpoint("http://u:secret@p:1").value(), "x"), "proxy http://u:***@p:1: x");
}

}  // namespace
