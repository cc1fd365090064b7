// The process's environment: read at any time, written only before other threads could read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform {

// The variable's value; nullopt when it is not set.
std::optional<std::string> environmentValue(const std::string& name);

// The whole environment as NAME=VALUE entries, in its order.
std::vector<std::string> environmentEntries();

// Sets NAME=VALUE in this process's environment while the process runs one thread alone: a thread
// may read the environment at any time (a library looking up a setting), and a write under it is
// undefined. False, with nothing changed, when other threads run or the variable cannot be set
// (where the system cannot count its threads, it is set).
// With `keep`, a value already given stays.
bool setEnvironmentBeforeThreads(const std::string& name, const std::string& value, bool keep = false);

}  // namespace tavrin::platform
