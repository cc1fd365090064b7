#include "command_line.hpp"

#include <charconv>

#include "net/no_proxy_list.hpp"
#include "net/proxy_options.hpp"
#include "net/target_proxy.hpp"
#include "text/text.hpp"
#include "utils/sizes.hpp"

namespace tavrin::app {

const char* const kUsage =
    "Usage: tavrin-agent [options]\n"
    "  --port N                   port to listen on (default 43900)\n"
    "  --listen ADDR              address to listen on, repeatable (default 127.0.0.1 and ::1;\n"
    "                             '::' listens on all interfaces)\n"
    "  --api-server URL           API server base URL (default https://api.tavrin.example)\n"
    "  --console URL              web console address (default https://console.tavrin.example)\n"
    "  --allow-untrusted-targets  accept targets whose certificates do not verify\n"
    "  --allow-host NAME          accept this name in the Host header, repeatable\n"
    "  --max-response-body SIZE   refuse target bodies larger than SIZE, e.g. 64MiB or 1G;\n"
    "                             0 for no limit (default 256MiB)\n"
    "  --ca-file PATH             also trust the PEM certificates in PATH, beside the system's\n"
    "                             roots, for targets and the API server; repeatable\n"
    "  --insecure-host NAME       do not check the certificate of this target host; repeatable;\n"
    "                             '*.example.com' matches the names below example.com\n"
    "  --client-cert PATH         PEM client certificate, then its chain, for targets that ask\n"
    "  --client-key PATH          PEM private key of the client certificate\n"
    "  --client-key-passphrase-file PATH\n"
    "                             file whose first line is the key's passphrase\n"
    "  --client-cert-host NAME    offer the client certificate to this target host only;\n"
    "                             repeatable, '*.' for subdomains (default: every target)\n"
    "  --api-proxy VALUE          proxy toward the API server: http://[user:password@]host:port,\n"
    "                             https://..., socks5h://..., pac+http(s)://... (a PAC file),\n"
    "                             direct, or system (the desktop's settings); default: HTTP_PROXY,\n"
    "                             HTTPS_PROXY and NO_PROXY, else the system's settings, else direct\n"
    "  --target-proxy VALUE       proxy toward targets, the same values (default: direct; targets\n"
    "                             never use the environment's proxy)\n"
    "  --target-no-proxy LIST     targets that always go direct: comma-separated hosts, .domain\n"
    "                             suffixes and IP literals; repeatable\n"
    "  --help                     show this help\n"
    "  --version                  show the version\n";

namespace {

bool isHttpURL(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.starts_with(scheme) && url.size() > scheme.size()) return true;
  return false;
}

std::string withoutTrailingSlash(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  std::vector<std::string> listen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return std::string(*inlineValue);
      if (i + 1 < args.size()) return std::string(args[++i]);
      return std::nullopt;
    };
    auto flag = [&]() { return !inlineValue; };

    if (name == "--help" || name == "-h") {
      line.help = true;
    } else if (name == "--version") {
      line.version = true;
    } else if (name == "--allow-untrusted-targets" && flag()) {
      line.options.AllowUntrustedTargets = true;
    } else if (name == "--port") {
      auto text = value();
      if (!text) return "--port needs a value";
      int port = -1;
      const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
      if (error != std::errc() || end != text->data() + text->size() || port < 0 || port > 65535)
        return "invalid port: " + *text;
      line.options.Port = port;
    } else if (name == "--listen") {
      auto text = value();
      if (!text || !tavrin::text::isIPLiteral(*text)) return "--listen needs an IP address";
      listen.push_back(std::move(*text));
    } else if (name == "--api-server" || name == "--console") {
      auto text = value();
      if (!text || !isHttpURL(*text)) return std::string(name) + " needs an http or https URL";
      (name == "--console" ? line.options.ConsoleURI : line.options.APIServerURI) = withoutTrailingSlash(*text);
    } else if (name == "--allow-host") {
      auto text = value();
      if (!text || text->empty()) return "--allow-host needs a name";
      line.options.AllowedHosts.push_back(std::move(*text));
    } else if (name == "--max-response-body") {
      auto text = value();
      const auto size = text ? utils::parseSize(*text) : std::nullopt;
      if (!size) return "--max-response-body needs a size such as 256MiB, 1G or 0";
      line.options.MaxResponseBody = *size;
    } else if (name == "--ca-file" || name == "--insecure-host" || name == "--client-cert-host") {
      auto text = value();
      if (!text || text->empty()) return std::string(name) + (name == "--ca-file" ? " needs a path" : " needs a name");
      auto& trust = line.options.Trust;
      (name == "--ca-file"         ? trust.caFiles
       : name == "--insecure-host" ? trust.insecureHosts
                                   : trust.clientCertHosts)
          .push_back(std::move(*text));
    } else if (name == "--client-cert" || name == "--client-key" || name == "--client-key-passphrase-file") {
      auto text = value();
      if (!text || text->empty()) return std::string(name) + " needs a path";
      auto& trust = line.options.Trust;
      (name == "--client-cert"  ? trust.clientCert
       : name == "--client-key" ? trust.clientKey
                                : trust.clientKeyPassphraseFile) = std::move(*text);
    } else if (name == "--api-proxy" || name == "--target-proxy") {
      auto text = value();
      if (!text) return std::string(name) + " needs a value";
      auto setting = net::parseProxySetting(*text);
      if (!setting) return std::string(name) + ": " + setting.error().message;
      // The target client speaks to http proxies only.
      if (name == "--target-proxy" && setting->kind == net::ProxySetting::Kind::Proxy)
        if (auto endpoint = net::parseProxyUrl(setting->url); !endpoint)
          return "--target-proxy: " + endpoint.error().message;
      (name == "--api-proxy" ? line.options.Proxy.api : line.options.Proxy.target) = std::move(*text);
    } else if (name == "--target-no-proxy") {
      auto text = value();
      if (!text) return "--target-no-proxy needs a list of hosts";
      auto hosts = net::NoProxyList::checkedEntries(*text);
      if (!hosts) return "--target-no-proxy: " + hosts.error().message;
      auto& list = line.options.Proxy.targetNoProxy;
      list.insert(list.end(), hosts->begin(), hosts->end());
    } else {
      return "unknown argument: " + std::string(args[i]);
    }
  }
  if (!listen.empty()) line.options.ListenAddresses = std::move(listen);
  return line;
}

}  // namespace tavrin::app
