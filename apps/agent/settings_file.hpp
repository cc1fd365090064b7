#pragma once
// The settings file: 'name = value' lines with the long option names, read before the command
// line, which overrides it.
//
//   auto parsed = app::readCommandLine(args);   // --config, $XDG_CONFIG_HOME or ~/.config
//   if (auto* error = std::get_if<std::string>(&parsed)) ...   // "FILE:LINE: ..." for the file's faults
//
// Each line becomes the option '--name=value' (a flag takes 'true' or 'false') and goes through
// parseCommandLine, so every option, present or future, is a setting without a change here.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "command_line.hpp"

namespace tavrin::app {

struct SettingsText {
  std::string path;  // as shown in error texts
  std::string text;
};

// The command line and the settings text together, without touching the file system. `args`
// must not hold --config (see splitConfigOption). A single-valued option on the command line
// wins over the file; a repeatable one given on the command line replaces all of the file's values.
std::variant<CommandLine, std::string> applySettings(const std::vector<std::string_view>& args,
                                                     const SettingsText& settings);

struct ConfigOption {
  std::vector<std::string_view> rest;  // the arguments without --config
  std::optional<std::string> path;     // the last --config given
};
// Takes --config PATH and --config=PATH out of the arguments; the error text when PATH is missing.
std::variant<ConfigOption, std::string> splitConfigOption(const std::vector<std::string_view>& args);

// The program's whole configuration: the arguments after the program name, the settings file
// named by --config (which must be readable) or the default one (which may be absent).
std::variant<CommandLine, std::string> readCommandLine(const std::vector<std::string_view>& args);

// The --config option and the settings file, for --help after kUsage.
extern const char* const kSettingsUsage;

}  // namespace tavrin::app
