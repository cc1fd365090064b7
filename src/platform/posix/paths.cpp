/*
 * Derives per-user paths from environment variables, giving nullopt when no variable is usable.
 */
#include "platform/paths.hpp"

#include <cstdlib>

namespace tavrin::platform {
namespace {

// The variable's value when it is an absolute path.
std::optional<std::string> absoluteFolder(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || value[0] != '/') return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> defaultSettingsPath() {
  constexpr const char* kRelative = "/tavrin-agent/agent.conf";
  // A relative or empty XDG_CONFIG_HOME counts as unset, so HOME is tried next.
  if (auto configHome = absoluteFolder("XDG_CONFIG_HOME")) return *configHome + kRelative;
  const char* home = std::getenv("HOME");
  // HOME need only be non-empty: /home/a gives /home/a/.config/tavrin-agent/agent.conf.
  if (home && home[0] != '\0') return std::string(home) + "/.config" + kRelative;
  return std::nullopt;
}

std::optional<std::string> sessionRuntimeFolder() { return absoluteFolder("XDG_RUNTIME_DIR"); }

}  // namespace tavrin::platform
