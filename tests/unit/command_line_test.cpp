// The settings file read together with the command line: format, override rules and faults.
#include <gtest/gtest.h>

#include "settings_file.hpp"

namespace tavrin::app {
namespace {

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  for (const auto& value : values) text += (text.empty() ? "" : ",") + value;
  return text;
}

// The settings that the file can change, in one line, or the error text.
std::string outcome(const std::variant<CommandLine, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
  const agent::Options& o = std::get<CommandLine>(parsed).options;
  return "port=" + std::to_string(o.Port) + " listen=" + joined(o.ListenAddresses) +
         " hosts=" + joined(o.AllowedHosts) + " api=" + o.APIServerURI + " console=" + o.ConsoleURI +
         " untrusted=" + (o.AllowUntrustedTargets ? "1" : "0");
}

const std::string kDefaults =
    "port=43900 listen=127.0.0.1,::1 hosts= api=https://api.tavrin.example console=https://console.tavrin.example "
    "untrusted=0";

std::string withDefaults(const std::string& from, const std::string& to) {
  std::string text = kDefaults;
  return text.replace(text.find(from), from.size(), to);
}

// Arguments and a settings file's text, and what reading them together gives.
struct Case {
  const char* what;
  std::vector<std::string_view> args;
  const char* text;
  std::string expected;
};

TEST(SettingsFile, ReadWithTheCommandLine) {
  const Case cases[] = {
      {"empty file", {}, "", kDefaults},
      {"comments, blank lines, spaces and CRLF",
       {},
       "# the agent\n\n   \t\n  port   =  43901  # a note\r\nallow-host=a\n",
       withDefaults("port=43900 listen=127.0.0.1,::1 hosts=", "port=43901 listen=127.0.0.1,::1 hosts=a")},
      {"'#' inside a value is kept",
       {},
       "console = https://c.example/app#/home\n",
       withDefaults("console=https://console.tavrin.example", "console=https://c.example/app#/home")},
      {"a value keeps its inner spaces and '='", {}, "allow-host = a=b c\n", withDefaults("hosts=", "hosts=a=b c")},
      {"repeatable settings on several lines",
       {},
       "listen = ::1\nallow-host = a\nallow-host = b\n",
       withDefaults("listen=127.0.0.1,::1 hosts=", "listen=::1 hosts=a,b")},
      {"the file's last line wins", {}, "port = 1\nport = 2\n", withDefaults("port=43900", "port=2")},
      {"a command-line value wins", {"--port", "5"}, "port = 1\n", withDefaults("port=43900", "port=5")},
      {"a command-line value wins, inline form", {"--port=5"}, "port = 1\n", withDefaults("port=43900", "port=5")},
      {"a repeatable option on the command line replaces the file's values",
       {"--allow-host", "c"},
       "allow-host = a\nallow-host = b\nport = 7\n",
       withDefaults("port=43900 listen=127.0.0.1,::1 hosts=", "port=7 listen=127.0.0.1,::1 hosts=c")},
      {"a command-line value that looks like an option overrides nothing",
       {"--allow-host", "--port"},
       "port = 7\n",
       withDefaults("port=43900 listen=127.0.0.1,::1 hosts=", "port=7 listen=127.0.0.1,::1 hosts=--port")},
      {"flag true", {}, "allow-untrusted-targets = true\n", withDefaults("untrusted=0", "untrusted=1")},
      {"flag false", {}, "allow-untrusted-targets = false\n", kDefaults},
      {"flag on the command line with the file's false",
       {"--allow-untrusted-targets"},
       "allow-untrusted-targets = false\n",
       withDefaults("untrusted=0", "untrusted=1")},
      {"flag: the file's last line counts",
       {},
       "allow-untrusted-targets = true\nallow-untrusted-targets = false\n",
       kDefaults},
      {"flag neither true nor false",
       {},
       "allow-untrusted-targets = yes\n",
       "error: /etc/agent.conf:1: allow-untrusted-targets takes true or false, not \"yes\""},
      {"unknown name", {}, "# c\nport = 1\ncolour = red\n", "error: /etc/agent.conf:3: unknown setting \"colour\""},
      {"help is not a setting", {}, "help = true\n", "error: /etc/agent.conf:1: unknown setting \"help\""},
      {"config is not a setting", {}, "config = /x\n", "error: /etc/agent.conf:1: unknown setting \"config\""},
      {"a name in option form", {}, "--port = 1\n", "error: /etc/agent.conf:1: unknown setting \"--port\""},
      {"bad value with its line", {}, "\nlisten = ::1\nport = x\n", "error: /etc/agent.conf:3: invalid port: x"},
      {"bad value in a repeatable setting",
       {},
       "listen = ::1\nlisten = localhost\n",
       "error: /etc/agent.conf:2: --listen needs an IP address"},
      {"empty value", {}, "api-server =\n", "error: /etc/agent.conf:1: --api-server needs an http or https URL"},
      {"no '='", {}, "port 43901\n", "error: /etc/agent.conf:1: expected \"name = value\""},
      {"no name", {}, " = 1\n", "error: /etc/agent.conf:1: expected \"name = value\""},
      {"the first faulty line is named, whatever the later ones hold",
       {},
       "port = x\ncolour = red\nport 1\n",
       "error: /etc/agent.conf:1: invalid port: x"},
      {"an unknown name before a line without '='",
       {},
       "colour = red\nport 1\n",
       "error: /etc/agent.conf:1: unknown setting \"colour\""},
      {"a bad file line given on the command line as well is still a fault",
       {"--port", "5"},
       "port = x\n",
       "error: /etc/agent.conf:1: invalid port: x"},
      {"the command line's own fault comes untagged", {"--port", "x"}, "port = 1\n", "error: invalid port: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(applySettings(c.args, {"/etc/agent.conf", c.text})), c.expected);
  }
}

// A flag stands alone on the command line; -h is --help.
TEST(CommandLine, Flags) {
  struct FlagCase {
    std::vector<std::string_view> args;
    std::string expected;
  };
  const FlagCase cases[] = {
      {{"-h"}, "help"},
      {{"--version"}, "version"},
      {{"--allow-untrusted-targets", "--port", "1"}, "untrusted"},
      {{"--help=x"}, "error: unknown argument: --help=x"},
      {{"--allow-untrusted-targets=true"}, "error: unknown argument: --allow-untrusted-targets=true"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseCommandLine(c.args);
    const auto* line = std::get_if<CommandLine>(&parsed);
    const std::string got = !line                                 ? "error: " + std::get<std::string>(parsed)
                            : line->help                          ? "help"
                            : line->version                       ? "version"
                            : line->options.AllowUntrustedTargets ? "untrusted"
                                                                  : "none";
    EXPECT_EQ(got, c.expected) << c.args.front();
  }
}

// The proxy options, as the agent receives them, or the error text.
std::string proxies(const std::variant<CommandLine, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
  const auto& p = std::get<CommandLine>(parsed).options.Proxy;
  return "api=" + p.api + " target=" + p.target + " no-proxy=" + joined(p.targetNoProxy);
}

TEST(SettingsFile, ProxyOptions) {
  // clang-format off
  const Case cases[] = {
      {"none", {}, "", "api= target= no-proxy="},
      {"each kind of value", {"--target-proxy", "http://p.corp:3128"},
       "api-proxy = pac+https://wpad.corp/proxy.pac\ntarget-no-proxy = .corp, 10.0.0.1 ,[::1]\n",
       "api=pac+https://wpad.corp/proxy.pac target=http://p.corp:3128 no-proxy=.corp,10.0.0.1,::1"},
      {"an NTLM proxy with a domain user", {}, "api-proxy = http://CORP%5Calice:s3cret@proxy.corp:8080\n",
       "api=http://CORP%5Calice:s3cret@proxy.corp:8080 target= no-proxy="},
      {"direct and system", {"--api-proxy=direct"}, "target-proxy = system\n", "api=direct target=system no-proxy="},
      {"socks5h toward the API server", {"--api-proxy", "socks5h://127.0.0.1:1080"}, "",
       "api=socks5h://127.0.0.1:1080 target= no-proxy="},
      {"no-proxy lists add up", {"--target-no-proxy", "a,b", "--target-no-proxy", "*"}, "",
       "api= target= no-proxy=a,b,*"},
      {"a bad value in the file names its line and hides the password", {},
       "port = 1\napi-proxy = ftp://alice:s3cret@proxy.corp:21\n",
       "error: /etc/agent.conf:2: --api-proxy: \"ftp://alice:***@proxy.corp:21\": the proxy's scheme must be http, "
       "https or socks5h"},
      {"no port", {"--api-proxy", "http://alice:s3cret@proxy.corp"}, "",
       "error: --api-proxy: \"http://alice:***@proxy.corp\": the proxy's port is missing"},
      {"neither URL nor keyword", {"--api-proxy", "automatic"}, "",
       "error: --api-proxy: \"automatic\" is neither a proxy URL, pac+URL, direct nor system"},
      {"a PAC file over ftp", {"--api-proxy", "pac+ftp://wpad.corp/p.pac"}, "",
       "error: --api-proxy: \"pac+ftp://wpad.corp/p.pac\": a PAC file needs an http or https address"},
      {"targets reach http proxies only", {"--target-proxy", "socks5h://u:s3cret@127.0.0.1:1080"}, "",
       "error: --target-proxy: proxy URL \"socks5h://u:***@127.0.0.1:1080\": scheme \"socks5h\" is not supported "
       "for targets; use http://"},
      {"a bad no-proxy entry", {}, "target-no-proxy = a, b/c\n",
       "error: /etc/agent.conf:1: --target-no-proxy: \"b/c\" is neither a host name, a .domain nor an IP address"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proxies(applySettings(c.args, {"/etc/agent.conf", c.text})), c.expected);
  }
  const std::string help = usage("tavrin-agent");
  for (const char* option : {"--api-proxy VALUE", "--target-proxy VALUE", "--target-no-proxy LIST"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Every field that an option can set, in one line, or the error text.
std::string everything(const std::variant<CommandLine, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) return "error: " + *error;
  const agent::Options& o = std::get<CommandLine>(parsed).options;
  return outcome(parsed) + " max=" + std::to_string(o.MaxResponseBody) + " ca=" + joined(o.Trust.caFiles) +
         " insecure=" + joined(o.Trust.insecureHosts) + " cert=" + o.Trust.clientCert + " key=" + o.Trust.clientKey +
         " passphrase=" + o.Trust.clientKeyPassphraseFile + " cert-hosts=" + joined(o.Trust.clientCertHosts) + " " +
         proxies(parsed);
}

// Two good values of each kind.
std::pair<std::string, std::string> twoValues(Kind kind) {
  switch (kind) {
    case Kind::Number: return {"1", "2"};
    case Kind::Address: return {"::1", "127.0.0.1"};
    case Kind::Url: return {"http://a.example", "https://b.example"};
    case Kind::Size: return {"1K", "2K"};
    case Kind::Proxy: return {"direct", "http://proxy.example:3128"};
    default: return {"a", "b"};
  }
}

// What the table says of each setting holds on both sources: given twice, a repeatable option
// keeps both values and any other the second; the file's lines read as the same arguments do.
TEST(OptionTable, EachSettingReadsAlikeFromBothSources) {
  for (const Option& option : settingOptions()) {
    if (option.kind == Kind::Flag) continue;
    SCOPED_TRACE(option.name);
    const auto [first, second] = twoValues(option.kind);
    const std::string name = "--" + std::string(option.name);
    const std::string both = everything(parseCommandLine({name, first, name, second}));
    EXPECT_FALSE(both.starts_with("error")) << both;
    EXPECT_EQ(both == everything(parseCommandLine({name, second})), !option.repeatable);
    const std::string text =
        std::string(option.name) + " = " + first + "\n" + std::string(option.name) + " = " + second;
    EXPECT_EQ(everything(applySettings({}, {"/etc/agent.conf", text})), both);
  }
}

TEST(SettingsFile, ConfigOptionNamesTheFile) {
  const auto parsed = parseCommandLine({"--port", "1", "--config", "/a", "--config=/b", "--allow-host", "h"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  const auto& line = std::get<CommandLine>(parsed);
  EXPECT_EQ(line.config, "/b");
  EXPECT_EQ(line.options.Port, 1);
  EXPECT_EQ(line.options.AllowedHosts, std::vector<std::string>{"h"});
  EXPECT_EQ(std::get<CommandLine>(parseCommandLine({})).config, std::nullopt);
  for (const auto& args : {std::vector<std::string_view>{"--config"}, std::vector<std::string_view>{"--config="}})
    EXPECT_EQ(std::get<std::string>(parseCommandLine(args)), "--config needs a path");
}

}  // namespace
}  // namespace tavrin::app
