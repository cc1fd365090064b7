#pragma once
// The desktop program's optional command line; every setting defaults to the fixed start value.
#include <string>

#include "agent/run.hpp"

namespace tavrin::gui {

struct CommandLine {
  agent::Options options;
  bool exit = false;  // --help, --version or a bad argument: print `output` and end
  int exitStatus = 0;
  std::string output;
};

CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace tavrin::gui
