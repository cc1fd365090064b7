/*
 * Two constant tables pair each option with the setter that turns a value's text into a change of
 * a CommandLine. A caller looks an entry up by name and passes it to useOption, which runs the
 * setter and then records the name in `given`; addListenAddress relies on that order. Setters that
 * can refuse a value do so before they store anything, so an error leaves the field as it was. The
 * error texts and the help are built from the same entries.
 */
#include "options.hpp"

#include <charconv>
#include <span>
#include <vector>

#include "net/no_proxy_list.hpp"
#include "net/proxy_options.hpp"
#include "net/target_proxy.hpp"
#include "text/text.hpp"
#include "utils/sizes.hpp"

namespace tavrin::app {
namespace {

using Verdict = std::optional<std::string>;  // the error text of a bad value
constexpr Verdict kTaken = std::nullopt;

bool isHttpURL(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"})
    if (url.starts_with(scheme) && url.size() > scheme.size()) return true;
  return false;
}

// The field that an option sets, in the agent's options or in their trust settings.
template <class T>
T& in(CommandLine& line, T agent::Options::*field) {
  // The type of the member pointer chooses between the two overloads, so one setter template
  // serves fields of either struct.
  return line.options.*field;
}
template <class T>
T& in(CommandLine& line, T net::TrustOptions::*field) {
  return line.options.Trust.*field;
}

// The field is a template argument, not a captured value, so each instance is a plain function
// whose address fits Option::apply.
template <auto field>
Verdict setURL(const Option& option, std::string_view value, CommandLine& line) {
  if (!isHttpURL(value)) return needs(option);
  while (value.ends_with('/')) value.remove_suffix(1);
  in(line, field) = value;
  return kTaken;
}

// A name or a path: any text but an empty one.
template <auto field>
Verdict setText(const Option& option, std::string_view value, CommandLine& line) {
  if (value.empty()) return needs(option);
  in(line, field) = value;
  return kTaken;
}

// Each use appends, so the values stay in the order in which they were given, duplicates included.
template <auto field>
Verdict addText(const Option& option, std::string_view value, CommandLine& line) {
  if (value.empty()) return needs(option);
  in(line, field).emplace_back(value);
  return kTaken;
}

Verdict setPort(const Option&, std::string_view value, CommandLine& line) {
  int port = -1;
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, port);
  // from_chars reports an empty text, a leading '+' and a number too large for int as errors. It
  // stops without one at the 'x' of "80x", which the test of `stop` catches, and the range test
  // refuses "70000". Port 0 passes.
  if (error != std::errc() || stop != end || port < 0 || port > 65535) return "invalid port: " + std::string(value);
  line.options.Port = port;
  return kTaken;
}

Verdict addListenAddress(const Option& option, std::string_view value, CommandLine& line) {
  // Checked before the list is cleared, so a bad first address does not cost the addresses already
  // there.
  if (!text::isIPLiteral(std::string(value))) return needs(option);
  auto& addresses = line.options.ListenAddresses;
  if (!line.given.contains(option.name)) addresses.clear();  // the first address replaces the loopback pair
  addresses.emplace_back(value);
  return kTaken;
}

Verdict allowUntrustedTargets(const Option&, std::string_view value, CommandLine& line) {
  // The command line passes "true" for a flag, and the settings file lets only "true" or "false"
  // through, so no other word has to be refused here.
  line.options.AllowUntrustedTargets = value == "true";
  return kTaken;
}

Verdict setMaxResponseBody(const Option& option, std::string_view value, CommandLine& line) {
  const auto size = utils::parseSize(value);
  // Tests whether a size was read, not whether it is zero: 0 is a value of its own and means no
  // limit.
  if (!size) return needs(option);
  line.options.MaxResponseBody = *size;
  return kTaken;
}

Verdict setAPIProxy(const Option&, std::string_view value, CommandLine& line) {
  // The parsed setting serves only as a check; the text itself is what the options keep.
  if (auto setting = net::parseProxySetting(value); !setting) return "--api-proxy: " + setting.error().message;
  line.options.Proxy.api = value;
  return kTaken;
}

// Checks in two steps. The value must first be a valid proxy setting; if it is of the kind that
// names a proxy by URL, that URL must also pass parseProxyUrl. Other kinds, which have no such
// URL, skip the second step.
Verdict setTargetProxy(const Option&, std::string_view value, CommandLine& line) {
  auto setting = net::parseProxySetting(value);
  if (!setting) return "--target-proxy: " + setting.error().message;
  // The target client speaks to http proxies only.
  if (setting->kind == net::ProxySetting::Kind::Proxy)
    if (auto endpoint = net::parseProxyUrl(setting->url); !endpoint)
      return "--target-proxy: " + endpoint.error().message;
  line.options.Proxy.target = value;
  return kTaken;
}

Verdict addTargetNoProxy(const Option&, std::string_view value, CommandLine& line) {
  // The whole list is checked before any host is added, so one bad entry refuses all of that use.
  // Hosts from earlier uses stay, and the new ones go after them.
  auto hosts = net::NoProxyList::checkedEntries(value);
  if (!hosts) return "--target-no-proxy: " + hosts.error().message;
  auto& list = line.options.Proxy.targetNoProxy;
  list.insert(list.end(), hosts->begin(), hosts->end());
  return kTaken;
}

// Only sets a mark; parsing goes on, so "--help --nope" still ends with the error about "--nope".
Verdict showHelp(const Option&, std::string_view, CommandLine& line) {
  line.help = true;
  return kTaken;
}

Verdict showVersion(const Option&, std::string_view, CommandLine& line) {
  line.version = true;
  return kTaken;
}

Verdict setConfig(const Option& option, std::string_view value, CommandLine& line) {
  if (value.empty()) return needs(option);
  // The file is not opened here. A later --config replaces this path, and the file is read once
  // the whole command line is known.
  line.config = value;
  return kTaken;
}

// In --help's order.
constexpr Option kSettings[] = {
    {"port", Kind::Number, false, setPort, "port to listen on (default 43900)"},
    {"listen", Kind::Address, true, addListenAddress,
     "address to listen on, repeatable (default 127.0.0.1 and ::1;\n'::' listens on all interfaces)"},
    {"api-server", Kind::Url, false, setURL<&agent::Options::APIServerURI>,
     "API server base URL (default https://api.tavrin.example)"},
    {"console", Kind::Url, false, setURL<&agent::Options::ConsoleURI>,
     "web console address (default https://console.tavrin.example)"},
    {"allow-untrusted-targets", Kind::Flag, false, allowUntrustedTargets,
     "accept targets whose certificates do not verify"},
    {"allow-host", Kind::Name, true, addText<&agent::Options::AllowedHosts>,
     "accept this name in the Host header, repeatable"},
    {"max-response-body", Kind::Size, false, setMaxResponseBody,
     "refuse target bodies larger than SIZE, e.g. 64MiB or 1G;\n0 for no limit (default 256MiB)"},
    {"ca-file", Kind::Path, true, addText<&net::TrustOptions::caFiles>,
     "also trust the PEM certificates in PATH, beside the system's\nroots, for targets and the API server; repeatable"},
    {"insecure-host", Kind::Name, true, addText<&net::TrustOptions::insecureHosts>,
     "do not check the certificate of this target host; repeatable;\n'*.example.com' matches the names below "
     "example.com"},
    {"client-cert", Kind::Path, false, setText<&net::TrustOptions::clientCert>,
     "PEM client certificate, then its chain, for targets that ask"},
    {"client-key", Kind::Path, false, setText<&net::TrustOptions::clientKey>,
     "PEM private key of the client certificate"},
    {"client-key-passphrase-file", Kind::Path, false, setText<&net::TrustOptions::clientKeyPassphraseFile>,
     "file whose first line is the key's passphrase"},
    {"client-cert-host", Kind::Name, true, addText<&net::TrustOptions::clientCertHosts>,
     "offer the client certificate to this target host only;\nrepeatable, '*.' for subdomains (default: every "
     "target)"},
    {"api-proxy", Kind::Proxy, false, setAPIProxy,
     "proxy toward the API server: http://[user:password@]host:port,\nhttps://..., socks5h://..., pac+http(s)://... "
     "(a PAC file),\ndirect, or system (the desktop's settings); default: HTTP_PROXY,\nHTTPS_PROXY and NO_PROXY, else "
     "the system's settings, else direct"},
    {"target-proxy", Kind::Proxy, false, setTargetProxy,
     "proxy toward targets, the same values (default: direct; targets\nnever use the environment's proxy)"},
    {"target-no-proxy", Kind::HostList, true, addTargetNoProxy,
     "targets that always go direct: comma-separated hosts, .domain\nsuffixes and IP literals; repeatable"},
};

// Options that only the command line takes: they say what to do with the settings, not what they are.
constexpr Option kCommandLineOnly[] = {
    {"help", Kind::Flag, false, showHelp, "show this help"},
    {"version", Kind::Flag, false, showVersion, "show the version"},
    {"config", Kind::Path, false, setConfig,
     "settings file (default $XDG_CONFIG_HOME/tavrin-agent/agent.conf,\nor ~/.config/tavrin-agent/agent.conf when "
     "XDG_CONFIG_HOME is unset)"},
};

constexpr std::string_view kSettingsFileUsage =
    "The settings file holds one 'name = value' per line, with the long option names\n"
    "(port = 43901); a flag takes true or false, a repeatable option may appear on several lines,\n"
    "and '#' at the start of a line or after a space begins a comment. Options on the command line\n"
    "override the file: a repeatable option given there replaces all of the file's values.\n";

// The word for the value in --help, and what a missing or bad value needs.
struct KindWords {
  std::string_view value;
  std::string_view needed;
};

// A flag's words are empty because describe prints no value for it and no flag's setter calls
// needs. A new Kind must get a case here, or its help and errors will lack their words.
KindWords wordsFor(Kind kind) {
  switch (kind) {
    case Kind::Flag: return {"", ""};
    case Kind::Number: return {"N", "a value"};
    case Kind::Address: return {"ADDR", "an IP address"};
    case Kind::Url: return {"URL", "an http or https URL"};
    case Kind::Name: return {"NAME", "a name"};
    case Kind::Path: return {"PATH", "a path"};
    case Kind::Size: return {"SIZE", "a size such as 256MiB, 1G or 0"};
    case Kind::Proxy: return {"VALUE", "a value"};
    case Kind::HostList: return {"LIST", "a list of hosts"};
  }
  return {};
}

// The pointer stays valid for the whole run when the options come from the constant tables, as
// they do for both callers.
const Option* findIn(std::span<const Option> options, std::string_view name) {
  for (const Option& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

// "  --NAME VALUE   description", the description in one column, below the name when that is too long.
void describe(const Option& option, std::string& text) {
  // The description starts after 29 characters, with at least two spaces before it. "  --port N"
  // has 10 characters and gets 19 spaces; "  --allow-untrusted-targets" has 27 and just fits. "
  // --client-key-passphrase-file PATH" has 35, so its description starts on the next line.
  constexpr std::size_t kIndent = 2, kColumn = 29;
  // Appends rather than "literal" + string: g++ 12 takes those for overlapping copies at -O2.
  std::string head(kIndent, ' ');
  head.append("--").append(option.name);
  if (option.kind != Kind::Flag) head.append(" ").append(wordsFor(option.kind).value);
  text += head;
  if (head.size() + 2 <= kColumn)
    text.append(kColumn - head.size(), ' ');
  else
    text.append("\n").append(kColumn, ' ');
  for (const char c : option.help) {
    if (c == '\n')
      text.append("\n").append(kColumn, ' ');
    else
      text += c;
  }
  text += '\n';
}

}  // namespace

std::span<const Option> settingOptions() { return kSettings; }

const Option* findSetting(std::string_view name) { return findIn(kSettings, name); }

const Option* findOption(std::string_view name) {
  const Option* option = findSetting(name);
  return option ? option : findIn(kCommandLineOnly, name);
}

// The name is recorded even when the value was bad; callers stop at the error. `given` keeps a
// view of the table's name, not of the argument, so it does not depend on how long the caller's
// text lives.
std::optional<std::string> useOption(const Option& option, std::string_view value, CommandLine& line) {
  auto error = option.apply(option, value, line);
  line.given.insert(option.name);
  return error;
}

// The settings file's errors use this text too, so an empty "ca-file =" there is also reported as
// "--ca-file needs a path".
std::string needs(const Option& option) {
  return "--" + std::string(option.name) + " needs " + std::string(wordsFor(option.kind).needed);
}

std::string usage(std::string_view program) {
  std::string text = "Usage: " + std::string(program) + " [options]\n";
  for (const Option& option : kSettings) describe(option, text);
  for (const Option& option : kCommandLineOnly) describe(option, text);
  return text + "\n" + std::string(kSettingsFileUsage);
}

}  // namespace tavrin::app
