/*
 * Puts GNOME proxy settings into a GSettings keyfile in a temporary folder, so that a program
 * started with the matching environment reads them there. A static maker builds the text for one
 * proxy mode, the constructor writes it to disk, and environment() gives the variables that lead a
 * child process to it.
 */
#include "support/gnome_proxy_settings.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace tavrin::testing {

namespace {

// A GVariant string literal.
std::string quoted(const std::string& text) {
  // Quotes and backslashes get a backslash in front, so a quote in the text cannot end the literal
  // early.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

constexpr const char* kSettingsDir = "glib-2.0/settings";

}  // namespace

GnomeProxySettings::GnomeProxySettings(const std::string& contents) {
  std::filesystem::create_directories(folder_.path() / kSettingsDir);
  folder_.write(std::string(kSettingsDir) + "/keyfile", contents);
}

GnomeProxySettings GnomeProxySettings::manual(const std::string& host, std::uint16_t port,
                                              const std::vector<std::string>& ignoreHosts) {
  std::string ignore;
  // Hosts a and b give 'a', 'b'. With no hosts the list is empty, and the template's @as prefix
  // gives it the type that GVariant could not infer.
  for (const std::string& h : ignoreHosts) ignore += (ignore.empty() ? "" : ", ") + quoted(h);
  // The keyfile's groups are the schemas' paths (/system/proxy/...) without the outer slashes.
  return GnomeProxySettings(fmt::format(R"([system/proxy]
mode='manual'
ignore-hosts=@as [{2}]

[system/proxy/http]
host={0}
port={1}

[system/proxy/https]
host={0}
port={1}
)",
                                        quoted(host), port, ignore));
}

GnomeProxySettings GnomeProxySettings::automatic(const std::string& pacUrl) {
  return GnomeProxySettings(fmt::format("[system/proxy]\nmode='auto'\nautoconfig-url={}\n", quoted(pacUrl)));
}

GnomeProxySettings GnomeProxySettings::none() { return GnomeProxySettings("[system/proxy]\nmode='none'\n"); }

std::vector<std::string> GnomeProxySettings::environment() const {
  return {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + folder_.path().string(), "XDG_CURRENT_DESKTOP=GNOME",
          "DESKTOP_SESSION=gnome"};
}

std::string GnomeProxySettings::keyfile() const { return (folder_.path() / kSettingsDir / "keyfile").string(); }

}  // namespace tavrin::testing
