// The user's proxy settings through WinHTTP: each case writes the settings into the registry as
// Windows keeps them, serves its PAC file from a loopback server, and reads the answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "net/system_proxy.hpp"

namespace tavrin::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ::testing::HasSubstr;

constexpr auto kPatience = std::chrono::seconds(20);

// The flags of the settings' value (wininet.h's PROXY_TYPE_* values).
constexpr DWORD kDirect = 0x1;
constexpr DWORD kManualProxy = 0x2;
constexpr DWORD kPacFile = 0x4;
constexpr DWORD kAutoDetect = 0x8;

struct Settings {
  DWORD flags = kDirect;
  std::string proxy;
  std::string bypass;
  std::string pacAddress;
};

// The user's connection settings, as Windows keeps them: a binary value of a version, a change
// counter, the flags and three counted strings (proxy, bypass list, PAC address). What was
// there before is put back when the case ends.
class UserSettings {
 public:
  UserSettings() {
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size, '\0');
      ::RegQueryValueExW(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(saved_->data()), &size);
    }
  }
  ~UserSettings() {
    if (saved_)
      ::RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved_->data()),
                       static_cast<DWORD>(saved_->size()));
    else
      ::RegDeleteValueW(key_, kValue);
    ::RegCloseKey(key_);
  }
  UserSettings(const UserSettings&) = delete;
  UserSettings& operator=(const UserSettings&) = delete;

  void write(const Settings& settings) {
    std::string value;
    for (DWORD number : {kVersion, DWORD{1}, settings.flags}) appendNumber(value, number);
    for (const auto* text : {&settings.proxy, &settings.bypass, &settings.pacAddress}) {
      appendNumber(value, static_cast<DWORD>(text->size()));
      value += *text;
    }
    value.append(32, '\0');  // the auto-detection's own fields, unused here
    ASSERT_EQ(::RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()),
                               static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
  }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
  static constexpr DWORD kVersion = 0x46;

  static void appendNumber(std::string& out, DWORD number) {
    out.append(reinterpret_cast<const char*>(&number), sizeof number);
  }

  HKEY key_ = nullptr;
  std::optional<std::string> saved_;
};

// A loopback HTTP server for PAC files: it answers the paths it was given their script and never
// answers any other, holding the request open until it is destroyed.
class PacServer {
 public:
  PacServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PacServer() {
    io_.stop();
    thread_.join();
  }
  PacServer(const PacServer&) = delete;
  PacServer& operator=(const PacServer&) = delete;

  // The address of path, which then serves script.
  std::string serve(const std::string& path, const std::string& script) {
    const std::lock_guard lock(mutex_);
    scripts_[path] = script;
    return address(path);
  }
  std::string address(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  struct Exchange {
    explicit Exchange(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    asio::streambuf request;
    std::string reply;
  };

  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      answer(std::make_shared<Exchange>(std::move(socket)));
      accept();
    });
  }

  void answer(std::shared_ptr<Exchange> exchange) {
    asio::async_read_until(exchange->socket, exchange->request, "\r\n\r\n",
                           [this, exchange](boost::system::error_code ec, std::size_t) {
                             if (ec) return;
                             std::istream head(&exchange->request);
                             std::string method, path;
                             head >> method >> path;
                             const std::lock_guard lock(mutex_);
                             const auto script = scripts_.find(path);
                             if (script == scripts_.end()) {
                               held_.push_back(exchange);  // no answer, ever
                               return;
                             }
                             exchange->reply =
                                 "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                 "Connection: close\r\nContent-Length: " +
                                 std::to_string(script->second.size()) + "\r\n\r\n" + script->second;
                             asio::async_write(exchange->socket, asio::buffer(exchange->reply),
                                               [exchange](boost::system::error_code, std::size_t) {});
                           });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> scripts_;
  std::vector<std::shared_ptr<Exchange>> held_;
};

// A loopback address where nothing listens.
std::string refusingAddress(const std::string& path) {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string pacFile(const std::string& answer) {
  return "function FindProxyForURL(url, host) { return \"" + answer + "\"; }";
}

class SystemProxy : public ::testing::Test {
 protected:
  // The proxy variables name a proxy that is not there: WinHTTP must not take them for the user's
  // settings, and the caller's own must not reach the cases.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      ::_putenv_s(name, "http://127.0.0.1:9");
    ::_putenv_s("no_proxy", "");
  }

  UserSettings userSettings_;
  PacServer pacServer_;
};

// Settings for one case; pac, when given, is served at a path of the case's own (WinHTTP keeps
// the last PAC file it read for a while, by address).
struct Case {
  const char* name;
  DWORD flags;
  const char* proxy;
  const char* bypass;
  const char* pac;  // the PAC file's script, or null for none
  const char* url;
  const char* answer;
};

TEST_F(SystemProxy, TheUserSettingsAnswerInCurlsForm) {
  const std::string proxyForAll = pacFile("PROXY 127.0.0.1:3128");
  const std::string byHost =
      "function FindProxyForURL(url, host) {"
      "  return shExpMatch(host, \"*.corp.test\") ? \"DIRECT\" : \"PROXY 127.0.0.1:3128; DIRECT\"; }";
  const std::string socks = pacFile("SOCKS 127.0.0.1:1080");
  const std::string direct = pacFile("DIRECT");
  const std::vector<Case> cases = {
      {"no settings", kDirect, "", "", nullptr, "http://example.test:80/", ""},
      {"one proxy, http", kManualProxy, "127.0.0.1:3128", "", nullptr, "http://example.test:80/",
       "http://127.0.0.1:3128"},
      {"one proxy, https", kManualProxy, "127.0.0.1:3128", "", nullptr, "https://example.test:443/",
       "http://127.0.0.1:3128"},
      {"per scheme, http", kManualProxy, "http=127.0.0.1:3128;https=127.0.0.1:3129", "", nullptr,
       "http://example.test:80/", "http://127.0.0.1:3128"},
      {"per scheme, https", kManualProxy, "http=127.0.0.1:3128;https=127.0.0.1:3129", "", nullptr,
       "https://example.test:443/", "http://127.0.0.1:3129"},
      {"no entry for the scheme", kManualProxy, "http=127.0.0.1:3128", "", nullptr, "https://example.test:443/", ""},
      {"socks for the rest", kManualProxy, "http=127.0.0.1:3128 socks=127.0.0.1:1080", "", nullptr,
       "https://example.test:443/", "socks4a://127.0.0.1:1080"},
      {"bypass, exact", kManualProxy, "127.0.0.1:3128", "intranet.test;other.test", nullptr, "http://intranet.test:80/",
       ""},
      {"bypass, exact, another host", kManualProxy, "127.0.0.1:3128", "intranet.test;other.test", nullptr,
       "http://www.intranet.test:80/", "http://127.0.0.1:3128"},
      {"bypass, wildcard", kManualProxy, "127.0.0.1:3128", "*.CORP.test, 10.*", nullptr, "https://build.corp.test:443/",
       ""},
      {"bypass, wildcard, address", kManualProxy, "127.0.0.1:3128", "*.corp.test; 10.*", nullptr, "http://10.1.2.3:80/",
       ""},
      {"bypass, wildcard, the domain itself", kManualProxy, "127.0.0.1:3128", "*.corp.test", nullptr,
       "http://corp.test:80/", "http://127.0.0.1:3128"},
      {"bypass, scheme and port", kManualProxy, "127.0.0.1:3128", "https://api.test:8443", nullptr,
       "https://api.test:8443/", ""},
      {"bypass, other port", kManualProxy, "127.0.0.1:3128", "https://api.test:8443", nullptr, "https://api.test:443/",
       "http://127.0.0.1:3128"},
      {"bypass, local names", kManualProxy, "127.0.0.1:3128", "<local>", nullptr, "http://printer:80/", ""},
      {"bypass, local names, dotted", kManualProxy, "127.0.0.1:3128", "<local>", nullptr, "http://printer.lan:80/",
       "http://127.0.0.1:3128"},
      {"loopback, past the proxy", kManualProxy, "127.0.0.1:3128", "", nullptr, "http://127.0.0.1:8080/", ""},
      {"IPv6 loopback, past the proxy", kManualProxy, "127.0.0.1:3128", "", nullptr, "http://[::1]:8080/", ""},
      {"the rest of 127/8, through the proxy", kManualProxy, "127.0.0.1:3128", "", nullptr, "http://127.0.0.2:8080/",
       "http://127.0.0.1:3128"},
      {"localhost, past the proxy", kManualProxy, "127.0.0.1:3128", "intranet.test", nullptr, "http://LocalHost:8080/",
       ""},
      {"loopback through the proxy", kManualProxy, "127.0.0.1:3128", "<-loopback>", nullptr, "http://localhost:8080/",
       "http://127.0.0.1:3128"},
      {"PAC, proxy", kPacFile, "", "", proxyForAll.c_str(), "http://example.test:80/", "http://127.0.0.1:3128"},
      {"PAC, direct", kPacFile, "", "", direct.c_str(), "http://example.test:80/", ""},
      {"PAC, by host, proxy", kPacFile, "", "", byHost.c_str(), "https://example.test:443/", "http://127.0.0.1:3128"},
      {"PAC, by host, direct", kPacFile, "", "", byHost.c_str(), "https://build.corp.test:443/", ""},
      // Wine's WinHTTP answers a PAC file's SOCKS entry with no proxy at all: a direct connection.
      {"PAC, socks", kPacFile, "", "", socks.c_str(), "http://example.test:80/", ""},
      // Auto-detection finds no PAC file here: the next settings answer.
      {"auto-detection, then PAC", kAutoDetect | kPacFile, "", "", proxyForAll.c_str(), "http://example.test:80/",
       "http://127.0.0.1:3128"},
      {"auto-detection, then the manual proxy", kAutoDetect | kManualProxy, "127.0.0.1:3129", "", nullptr,
       "http://example.test:80/", "http://127.0.0.1:3129"},
      {"PAC before the manual proxy", kPacFile | kManualProxy, "127.0.0.1:3999", "", direct.c_str(),
       "http://example.test:80/", ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings{c.flags, c.proxy, c.bypass, ""};
    if (c.pac) settings.pacAddress = pacServer_.serve("/case" + std::to_string(++number) + ".pac", c.pac);
    userSettings_.write(settings);
    const auto answer = askSystemProxy(c.url, "", kPatience);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(answer.value(), c.answer);
  }
}

// A given PAC file stands in for the user's settings.
TEST_F(SystemProxy, AGivenPacFileStandsInForTheSettings) {
  userSettings_.write({kManualProxy, "127.0.0.1:3999", "", ""});
  const std::string pac = pacServer_.serve("/given.pac", pacFile("PROXY 127.0.0.1:3128"));
  const auto answer = askSystemProxy("http://example.test:80/", pac, kPatience);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer.value(), "http://127.0.0.1:3128");
}

// A PAC file that cannot be read leaves the manual proxy when there is one, else an error that
// names it; one that never answers ends the lookup at the limit.
TEST_F(SystemProxy, AFailedPacFileFallsBackOrFails) {
  const std::string refused = refusingAddress("/refused.pac");
  const std::string silent = pacServer_.address("/silent.pac");
  const std::string refusedError = "WinHTTP could not run the PAC file at " + refused + ": ";
  struct FailureCase {
    const char* name;
    Settings settings;
    std::string givenPac;
    std::chrono::milliseconds limit;
    std::optional<std::string> answer;  // else the error
    std::string error;
  };
  const std::vector<FailureCase> cases = {
      {"refused, manual proxy",
       {kPacFile | kManualProxy, "127.0.0.1:3128", "", refused},
       "",
       kPatience,
       "http://127.0.0.1:3128",
       ""},
      {"refused, no manual proxy", {kPacFile, "", "", refused}, "", kPatience, std::nullopt, refusedError},
      {"given, refused", {kManualProxy, "127.0.0.1:3128", "", ""}, refused, kPatience, std::nullopt, refusedError},
      {"given, silent", {}, silent, std::chrono::seconds(1), std::nullopt, "WinHTTP gave no answer within 1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    userSettings_.write(c.settings);
    const auto answer = askSystemProxy("http://example.test:80/", c.givenPac, c.limit);
    if (c.answer) {
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(answer.value(), *c.answer);
    } else {
      ASSERT_FALSE(answer.ok()) << answer.value();
      EXPECT_THAT(answer.error().message, HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace tavrin::net
