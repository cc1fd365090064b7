#pragma once
// GNOME's proxy settings (org.gnome.system.proxy) in a folder of their own, through GSettings'
// keyfile back-end, as libproxy and GIO read them on a GNOME desktop.
//
//   GnomeProxySettings gnome = GnomeProxySettings::manual("127.0.0.1", proxy.port());
//   ScopedEnvironment env(gnome.environment());   // or pass it to a ChildProcess
//   ... libproxy now answers "http://127.0.0.1:PORT" for http and https URLs ...
//
//   GnomeProxySettings::automatic(pac.url());     // mode 'auto' with this autoconfig-url
//   GnomeProxySettings::none();                   // mode 'none'
//
// environment() gives GSETTINGS_BACKEND=keyfile, XDG_CONFIG_HOME (the settings are in
// $XDG_CONFIG_HOME/glib-2.0/settings/keyfile), XDG_CURRENT_DESKTOP=GNOME and DESKTOP_SESSION=gnome:
// libproxy 0.4 takes the desktop for GNOME only from DESKTOP_SESSION or GNOME_DESKTOP_SESSION_ID.
// Proxy variables (HTTP_PROXY, ...) in the environment still come first for libproxy: clear them
// with ScopedEnvironment(proxyVariableNames()).
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace tavrin::testing {

class GnomeProxySettings {
 public:
  // Hosts that GNOME sends direct by default.
  static std::vector<std::string> defaultIgnoreHosts() { return {"localhost", "127.0.0.0/8", "::1"}; }

  // Mode 'manual': http and https URLs go through host:port, except ignoreHosts.
  static GnomeProxySettings manual(const std::string& host, std::uint16_t port,
                                   const std::vector<std::string>& ignoreHosts = defaultIgnoreHosts());
  // Mode 'auto' with the PAC file at pacUrl.
  static GnomeProxySettings automatic(const std::string& pacUrl);
  static GnomeProxySettings none();

  std::vector<std::string> environment() const;
  std::string keyfile() const;  // its path

 private:
  explicit GnomeProxySettings(const std::string& contents);
  TempFolder folder_{"tavrin-gnome"};
};

}  // namespace tavrin::testing
