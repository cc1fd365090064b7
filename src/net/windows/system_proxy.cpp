// Placeholder until WinHTTP's lookup lands: the system's settings mean a direct connection.
#include "net/system_proxy.hpp"

namespace tavrin::net {

bool hasDesktopSession() { return false; }

utils::Result<std::string> askLibproxy(const std::string&, const std::string&, std::chrono::milliseconds) {
  return std::string();
}

}  // namespace tavrin::net
