// The process's environment, read only: it must not change once threads run, as another thread
// may read it at the same time.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

// The whole environment as NAME=VALUE entries, in its order.
std::vector<std::string> environmentEntries();

}  // namespace tavrin::platform
