#pragma once
// Asks the system which proxy serves a URL: the user's settings (a PAC file or WPAD where they
// name one) or a given PAC file. Blocking: call it from a worker thread only.
//
// On Linux libproxy answers from the desktop's settings (GNOME, KDE), in a child process
// (libproxy-tools' `proxy`), never in ours: it loads all of its plug-ins and, for PAC,
// JavaScriptCore, which would stay in the agent's memory for good; it reads its settings from the
// environment, which a threaded program cannot change safely; and a PAC file or WPAD lookup that
// hangs can be ended only by ending the process. On Windows WinHTTP answers from the user's
// Internet settings, on a thread of its own that is left behind when it overruns the limit.
#include <chrono>
#include <string>

#include "utils/result.hpp"

namespace tavrin::net {

// Whether the system has proxy settings to ask: on Linux a desktop session whose settings libproxy
// reads (GNOME, KDE); without one, libproxy has nothing to read but the proxy variables, which
// the agent reads itself, so the system's settings mean a direct connection and nobody needs to
// ask. On Windows every user has Internet settings.
bool hasSystemProxySettings();

// The proxy for url in curl's form ("http://host:port", "socks5h://host:port"), or "" for a
// direct connection. pacAddress: the PAC file's http(s) address, or empty for the system's
// settings. An error when the system could not be asked or gave no answer within limit.
utils::Result<std::string> askSystemProxy(const std::string& url, const std::string& pacAddress,
                                          std::chrono::milliseconds limit);

}  // namespace tavrin::net
