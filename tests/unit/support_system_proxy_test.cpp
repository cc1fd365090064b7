// libproxy, through its C API, deciding from GNOME's settings (GSettings' keyfile back-end) and
// from a PAC file served by PacServer; and its answer taking curl through squid.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <proxy.h>

#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/gnome_proxy_settings.hpp"
#include "support/pac_server.hpp"
#include "support/squid_proxy.hpp"
#include "support/test_server.hpp"

using namespace tavrin::testing;

namespace {

// libproxy's answers for each URL, from a factory made now (it reads the settings when made).
std::vector<std::vector<std::string>> proxiesFor(const std::vector<std::string>& urls) {
  pxProxyFactory* factory = px_proxy_factory_new();
  std::vector<std::vector<std::string>> answers;
  for (const std::string& url : urls) {
    char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
    std::vector<std::string> answer;
    for (char** p = proxies; p != nullptr && *p != nullptr; ++p) answer.emplace_back(*p);
    px_proxy_factory_free_proxies(proxies);
    answers.push_back(std::move(answer));
  }
  px_proxy_factory_free(factory);
  return answers;
}

std::vector<std::string> only(const std::string& proxy) { return {proxy}; }

class SystemProxyTest : public ::testing::Test {
 protected:
  // libproxy 0.4.18 unloads its PAC runner with the factory while JavaScriptCore's threads still
  // run, so the next factory's start crashes the process. Each test makes a factory of its own
  // (the GNOME module reads the settings' environment when made), so the runner stays loaded.
  static void SetUpTestSuite() {
    static void* const runner = ::dlopen(LIBPROXY_PAC_RUNNER, RTLD_NOW | RTLD_NODELETE);
    ASSERT_NE(runner, nullptr) << "cannot load libproxy's PAC runner " << LIBPROXY_PAC_RUNNER << ": " << ::dlerror();
  }

  // The proxy variables would come before the desktop's settings.
  ScopedEnvironment noProxyVariables_{proxyVariableNames()};
};

TEST_F(SystemProxyTest, GnomeManualSettingsNameTheProxyExceptForIgnoredHosts) {
  GnomeProxySettings gnome = GnomeProxySettings::manual("127.0.0.1", 3128);
  ScopedEnvironment desktop(gnome.environment());
  const auto answers = proxiesFor({"http://api.egress.test/", "https://api.egress.test/", "http://localhost/"});
  EXPECT_EQ(answers[0], only("http://127.0.0.1:3128"));
  EXPECT_EQ(answers[1], only("http://127.0.0.1:3128"));
  EXPECT_EQ(answers[2], only("direct://"));
}

TEST_F(SystemProxyTest, GnomeWithoutProxyMeansDirect) {
  GnomeProxySettings gnome = GnomeProxySettings::none();
  ScopedEnvironment desktop(gnome.environment());
  EXPECT_EQ(proxiesFor({"https://api.egress.test/"})[0], only("direct://"));
}

// Mode 'auto' with a PAC address: libproxy fetches the file and runs it, and its answer takes
// curl through squid to a name only squid resolves.
TEST_F(SystemProxyTest, GnomePacSendsChosenHostsThroughTheProxy) {
  TestServer server([](const RecordedRequest&) { return Reply::text(200, "via pac"); });
  SquidProxy proxy;
  PacServer pac(pacScript({"api.egress.test"}, proxy.hostPort()));
  GnomeProxySettings gnome = GnomeProxySettings::automatic(pac.url());
  ScopedEnvironment desktop(gnome.environment());

  const std::string target = proxy.targetUrl(server, "/");
  const auto answers = proxiesFor({target, "http://other.egress.test/"});
  EXPECT_GE(pac.fetchCount(), 1u);
  ASSERT_EQ(answers[0], only(proxy.url()));
  EXPECT_EQ(answers[1], only("direct://"));

  CURL* h = curl_easy_init();
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, target.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, answers[0][0].c_str());
  curl_easy_setopt(
      h, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 15000L);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_cleanup(h);
  EXPECT_EQ(body, "via pac");
}

// A PAC address in the proxy variable, which libproxy reads as well ("pac+http://...").
TEST_F(SystemProxyTest, PacAddressInTheEnvironment) {
  PacServer pac(pacScript({"api.egress.test", "target.egress.test"}, "127.0.0.1:3128"));
  ScopedEnvironment variable({"http_proxy=pac+" + pac.url()});
  const auto answers = proxiesFor({"https://target.egress.test:8443/x", "https://elsewhere.egress.test/"});
  EXPECT_EQ(answers[0], only("http://127.0.0.1:3128"));
  EXPECT_EQ(answers[1], only("direct://"));
}

}  // namespace
