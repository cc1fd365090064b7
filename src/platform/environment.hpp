// The process's environment, written only before other threads could read it.
#pragma once

#include <string>

namespace tavrin::platform {

// Sets NAME=VALUE in this process's environment while the process runs one thread alone: a thread
// may read the environment at any time (a library looking up a setting), and a write under it is
// undefined. False, with nothing changed, when other threads run or the variable cannot be set
// (where the system cannot count its threads, it is set).
// With `keep`, a value already given stays.
bool setEnvironmentBeforeThreads(const std::string& name, const std::string& value, bool keep = false);

}  // namespace tavrin::platform
