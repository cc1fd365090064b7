#include "platform/paths.hpp"

#include "platform/environment.hpp"

namespace tavrin::platform {
namespace {

// The variable's value when it is an absolute path: a drive's ("C:\...") or a share's ("\\host").
std::optional<std::string> absoluteFolder(const char* variable) {
  auto value = environmentValue(variable);
  if (!value) return std::nullopt;
  const std::string& v = *value;
  const bool drive = v.size() >= 3 && v[1] == ':' && (v[2] == '\\' || v[2] == '/');
  const bool share = v.size() >= 2 && v[0] == '\\' && v[1] == '\\';
  if (!drive && !share) return std::nullopt;
  return value;
}

}  // namespace

// The user's roaming application data, which Windows sets in APPDATA for every session.
std::optional<std::string> defaultSettingsPath() {
  if (auto appData = absoluteFolder("APPDATA")) return *appData + "\\Tavrin Agent\\agent.conf";
  return std::nullopt;
}

// Windows has no folder that ends with the session: the user's local application data is the
// nearest, readable by the user alone, but files there outlive the session and must be
// replaced, not assumed gone.
std::optional<std::string> sessionRuntimeFolder() { return absoluteFolder("LOCALAPPDATA"); }

}  // namespace tavrin::platform
