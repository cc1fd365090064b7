#pragma once
// The programs' command line, read with the option table.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "options.hpp"

namespace tavrin::app {

// Reads the arguments after the program name, in order. Returns the error text of the first bad one.
std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args);

}  // namespace tavrin::app
