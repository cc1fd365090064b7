#pragma once
// The options of both programs, in one table that drives the command line, the settings file and
// --help. Each option says what its value is, whether it may be given more than once, how it is
// taken into the command line and how --help describes it.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "agent/run.hpp"

namespace tavrin::app {

using OptionNames = std::set<std::string_view, std::less<>>;

struct CommandLine {
  agent::Options options;
  std::optional<std::string> config;  // --config: the settings file to read instead of the default one
  bool help = false;
  bool version = false;
  OptionNames given;  // the options that were used
};

// What an option's value is. It gives the value's word in --help and what the option needs when
// its value is missing or unusable ("--listen needs an IP address").
enum class Kind { Flag, Number, Address, Url, Name, Path, Size, Proxy, HostList };

struct Option {
  std::string_view name;  // the long name, without "--"
  Kind kind;
  bool repeatable;  // each use adds a value; otherwise the last use counts
  // Takes the value ("true" or "false" for a flag) into the command line; the error text when it is bad.
  std::optional<std::string> (*apply)(const Option& option, std::string_view value, CommandLine& line);
  std::string_view help;  // --help's description; each '\n' goes on in the same column
};

// The options that the settings file may set as well, in --help's order.
std::span<const Option> settingOptions();

// The option with this long name: a setting, or help, version or config, which only the command
// line takes. Null for any other name.
const Option* findOption(std::string_view name);
// The option with this long name if the settings file may set it, else null.
const Option* findSetting(std::string_view name);

// Takes one use of the option into the command line and notes it in `given`; the error text when
// the value is bad.
std::optional<std::string> useOption(const Option& option, std::string_view value, CommandLine& line);

// "--NAME needs ...", for a value that is missing or not of the option's kind.
std::string needs(const Option& option);

// --help's text: the program's usage, every option, then how the settings file is written.
std::string usage(std::string_view program);

}  // namespace tavrin::app
