// WinHTTP: the user's Internet settings (a manual proxy with its bypass list, a PAC file,
// auto-detection) or a given PAC file, tried in the order Windows tries them, on a thread of the
// lookup's own that the caller waits for no longer than the limit.
#include "net/system_proxy.hpp"

// Without the min and max macros; Winsock before windows.h, as Boost.URL and the text helpers
// include it and it must come first.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>

#include <windows.h>
// After windows.h, which it needs.
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/url/parse.hpp>

#include "net/windows/proxy_lists.hpp"
#include "platform/error_words.hpp"
#include "platform/wide_text.hpp"
#include "text/text.hpp"

namespace tavrin::net {

namespace {

// A string that WinHTTP allocated for its caller, freed with GlobalFree.
class WinHttpText {
 public:
  explicit WinHttpText(LPWSTR text) : text_(text) {}
  ~WinHttpText() {
    if (text_) ::GlobalFree(text_);
  }
  WinHttpText(const WinHttpText&) = delete;
  WinHttpText& operator=(const WinHttpText&) = delete;
  std::string utf8() const { return text_ ? platform::utf8Text(text_) : std::string(); }

 private:
  LPWSTR text_;
};

struct CloseWinHttpHandle {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using WinHttpSession = std::unique_ptr<void, CloseWinHttpHandle>;

// Where a lookup comes from: the user's settings, or a given PAC file that stands in for them.
struct ProxySettings {
  bool autoDetect = false;
  std::string pacAddress;
  std::string proxy;
  std::string bypass;
};

// The scheme, host and port of the URL asked about.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 0;
};

std::string failure(std::string_view doing, DWORD error) {
  return std::string("WinHTTP could not ")
      .append(doing)
      .append(": ")
      .append(platform::errorWords(static_cast<int>(error)));
}

// Read here rather than by WinHttpCrackUrl, which some WinHTTP versions (wine's) get wrong for an
// IPv6 address.
utils::Result<Target> targetOf(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return utils::Error{"WinHTTP could not be asked about " + url + ": no URL"};
  const bool ipv6 = parsed->host_type() == boost::urls::host_type::ipv6;
  Target target{url, text::lowerAscii(parsed->scheme()),
                ipv6 ? std::string(parsed->encoded_host_address()) : std::string(parsed->host()), 0};
  if (parsed->has_port())
    target.port = parsed->port_number();
  else
    target.port = parsed->scheme_id() == boost::urls::scheme::https ? 443 : 80;
  return target;
}

utils::Result<ProxySettings> userSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const bool read = ::WinHttpGetIEProxyConfigForCurrentUser(&config);
  const DWORD error = ::GetLastError();
  const WinHttpText pac(config.lpszAutoConfigUrl), proxy(config.lpszProxy), bypass(config.lpszProxyBypass);
  // An account that never had Internet settings (a service's, say) has none to read: direct.
  if (!read && error == ERROR_FILE_NOT_FOUND) return ProxySettings{};
  if (!read) return utils::Error{failure("read the user's proxy settings", error)};
  return ProxySettings{config.fAutoDetect != FALSE, pac.utf8(), proxy.utf8(), bypass.utf8()};
}

// A proxy list's answer for the target: "" when the bypass list names its host.
std::string listAnswer(const std::string& list, const std::string& bypass, const Target& target) {
  if (bypassesProxy(bypass, target.scheme, target.host, target.port)) return {};
  return proxyForScheme(list, target.scheme);
}

// WinHTTP's answer from a PAC file, found by auto-detection or at pacAddress. A server that asks
// for a login is asked again with the user's own, as Windows does for its PAC files.
utils::Result<std::string> pacAnswer(HINTERNET session, const Target& target, const std::string& pacAddress) {
  const std::wstring url = platform::wideText(target.url);
  const std::wstring pac = platform::wideText(pacAddress);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (pacAddress.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = pac.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  BOOL answered = ::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
  DWORD error = ::GetLastError();
  if (!answered && error == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    answered = ::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info);
    error = ::GetLastError();
  }
  const WinHttpText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (!answered) {
    if (pacAddress.empty()) return utils::Error{failure("find a PAC file by auto-detection", error)};
    return utils::Error{failure("run the PAC file at " + pacAddress, error)};
  }
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) return std::string();
  return listAnswer(proxy.utf8(), bypass.utf8(), target);
}

// The settings tried as Windows tries them: auto-detection, then the PAC file, then the manual
// proxy. An auto-detection that finds nothing is the common case and no failure; a PAC file that
// fails leaves the manual proxy, or, without one, the failure.
utils::Result<std::string> lookUp(const std::string& url, const std::string& givenPac,
                                  std::chrono::milliseconds limit) {
  auto target = targetOf(url);
  if (!target) return target.error();
  auto settings = givenPac.empty() ? userSettings() : ProxySettings{false, givenPac, "", ""};
  if (!settings) return settings.error();
  if (!settings->autoDetect && settings->pacAddress.empty())
    return listAnswer(settings->proxy, settings->bypass, target.value());

  const WinHttpSession session(
      ::WinHttpOpen(L"Tavrin", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return utils::Error{failure("open a session", ::GetLastError())};
  const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(limit.count(), INT_MAX));
  ::WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

  if (settings->autoDetect)
    if (auto detected = pacAnswer(session.get(), target.value(), ""); detected) return detected;
  std::optional<utils::Result<std::string>> fromPac;
  if (!settings->pacAddress.empty()) {
    fromPac = pacAnswer(session.get(), target.value(), settings->pacAddress);
    if (fromPac->ok()) return std::move(*fromPac);
  }
  if (!settings->proxy.empty() || !fromPac) return listAnswer(settings->proxy, settings->bypass, target.value());
  return std::move(*fromPac);
}

// "10s", or "1500ms" for a limit of no whole number of seconds.
std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// What the lookup's thread and its caller share; it outlives whichever of them ends last.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<utils::Result<std::string>> answer;
};

}  // namespace

bool hasSystemProxySettings() { return true; }

// WinHTTP cannot be interrupted, and a PAC file or auto-detection can keep it far beyond the
// limit. The lookup therefore runs on a thread of its own: past the limit the caller gets an
// error and the thread, detached, finishes whenever WinHTTP lets it, into the shared state.
utils::Result<std::string> askSystemProxy(const std::string& url, const std::string& pacAddress,
                                          std::chrono::milliseconds limit) {
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, url, pacAddress, limit] {
      auto answer = lookUp(url, pacAddress, limit);
      const std::lock_guard lock(pending->mutex);
      pending->answer = std::move(answer);
      pending->answered.notify_all();
    }).detach();
  } catch (const std::system_error& fault) {
    return utils::Error{"WinHTTP could not be asked: no thread for the lookup: " +
                        platform::errorWords(fault.code().value())};
  }
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_for(lock, limit, [&] { return pending->answer.has_value(); }))
    return utils::Error{"WinHTTP gave no answer within " + durationText(limit)};
  return std::move(*pending->answer);
}

}  // namespace tavrin::net
