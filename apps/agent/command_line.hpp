#pragma once
// The headless program's command line.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/run.hpp"

namespace tavrin::app {

struct CommandLine {
  agent::Options options;
  bool help = false;
  bool version = false;
};

// Reads the arguments after the program name. Returns the error text for bad arguments.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args);

extern const char* const kUsage;

}  // namespace tavrin::app
