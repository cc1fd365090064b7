#pragma once
// The settings file: 'name = value' lines with the long option names, read before the command
// line, which overrides it.
//
//   auto parsed = app::readCommandLine(args);   // --config, $XDG_CONFIG_HOME or ~/.config
//   if (auto* error = std::get_if<std::string>(&parsed)) ...   // "FILE:LINE: ..." for the file's faults
//
// The option table says which names are settings and how their values are taken, so every
// option that the table marks as a setting is one without a change here.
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

// Takes the settings text into a command line already read, line by line; the first faulty
// line's error as "PATH:LINE: what". An option that the command line gave is not changed: a single
// value given there wins, and a repeatable option given there replaces all of the file's values.
// The file's line is still checked.
std::optional<std::string> applySettingsText(const SettingsText& settings, CommandLine& line);

// The command line and the settings text together, without touching the file system.
std::variant<CommandLine, std::string> applySettings(const std::vector<std::string_view>& args,
                                                     const SettingsText& settings);

// The program's whole configuration: the arguments after the program name, the settings file
// named by --config (which must be readable) or the default one (which may be absent).
std::variant<CommandLine, std::string> readCommandLine(const std::vector<std::string_view>& args);

}  // namespace tavrin::app
