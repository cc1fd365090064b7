// Where the program's own files go by the conventions of the system.
#pragma once
#include <optional>
#include <string>

namespace tavrin::platform {

// The settings file read when no other is named: $XDG_CONFIG_HOME/tavrin-agent/agent.conf when
// XDG_CONFIG_HOME is an absolute path, else $HOME/.config/tavrin-agent/agent.conf. Nullopt when
// the environment names neither folder.
std::optional<std::string> defaultSettingsPath();

// The user's folder for files that live as long as the session and only the user may read
// ($XDG_RUNTIME_DIR, when it is an absolute path). Nullopt when the session has none.
std::optional<std::string> sessionRuntimeFolder();

}  // namespace tavrin::platform
