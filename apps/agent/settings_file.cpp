#include "settings_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "platform/paths.hpp"
#include "text/text.hpp"

namespace tavrin::app {

const char* const kSettingsUsage =
    "  --config PATH              settings file (default $XDG_CONFIG_HOME/tavrin-agent/agent.conf,\n"
    "                             or ~/.config/tavrin-agent/agent.conf when XDG_CONFIG_HOME is unset)\n"
    "\n"
    "The settings file holds one 'name = value' per line, with the long option names\n"
    "(port = 43901); a flag takes true or false, a repeatable option may appear on several lines,\n"
    "and '#' at the start of a line or after a space begins a comment. Options on the command line\n"
    "override the file: a repeatable option given there replaces all of the file's values.\n";

namespace {

struct Setting {
  std::string name;
  std::string value;
  int line = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// '#' starts a comment at the start of the line or after white space, so that a value such as a
// URL with a '#' fragment stays whole.
std::string_view withoutComment(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at)
    if (line[at] == '#' && (at == 0 || isSpace(line[at - 1]))) return line.substr(0, at);
  return line;
}

// The error text for one argument alone, if any.
std::optional<std::string> faultOf(std::string_view argument) {
  auto parsed = parseCommandLine({argument});
  if (auto* error = std::get_if<std::string>(&parsed)) return std::move(*error);
  return std::nullopt;
}

// A flag is an option that stands alone; every other option takes a value.
bool isFlag(std::string_view option) { return !faultOf(option); }

// The settings in the text, or the first line's fault.
std::variant<std::vector<Setting>, std::string> readSettings(const SettingsText& settings) {
  std::vector<Setting> result;
  std::string_view rest = settings.text;
  for (int number = 1; !rest.empty(); ++number) {
    const auto end = rest.find('\n');
    const std::string_view line = tavrin::text::trimAsciiSpace(withoutComment(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    const auto equals = line.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? line : tavrin::text::trimAsciiSpace(line.substr(0, equals));
    if (equals == std::string_view::npos || name.empty())
      return settings.path + ":" + std::to_string(number) + ": expected \"name = value\"";
    result.push_back({std::string(name), std::string(tavrin::text::trimAsciiSpace(line.substr(equals + 1))), number});
  }
  return result;
}

// The command-line argument that a setting stands for ("" for a flag set to false), or the fault
// of its name or flag value. Bad values are found when all arguments are parsed together.
std::variant<std::string, std::string> toArgument(const Setting& setting) {
  using Result = std::variant<std::string, std::string>;
  auto fault = [](std::string text) { return Result(std::in_place_index<1>, std::move(text)); };
  const std::string unknown = "unknown setting \"" + setting.name + "\"";
  if (setting.name.starts_with('-') || setting.name == "help" || setting.name == "version" || setting.name == "config")
    return fault(unknown);
  const std::string option = "--" + setting.name;
  if (isFlag(option)) {
    if (setting.value == "true") return Result(std::in_place_index<0>, option);
    if (setting.value == "false") return Result(std::in_place_index<0>, "");
    return fault(setting.name + " takes true or false, not \"" + setting.value + "\"");
  }
  std::string argument = option + "=" + setting.value;
  if (const auto error = faultOf(argument); error && error->starts_with("unknown argument: ")) return fault(unknown);
  return Result(std::in_place_index<0>, std::move(argument));
}

// The long option names that the (valid) arguments use.
std::set<std::string, std::less<>> optionNames(const std::vector<std::string_view>& args) {
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view argument = args[i];
    if (!argument.starts_with("--")) continue;
    const auto equals = argument.find('=');
    names.emplace(argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
    if (equals == std::string_view::npos && !isFlag(argument)) ++i;  // its value follows
  }
  return names;
}

using Lines = std::vector<std::pair<std::string, int>>;  // argument, line

// The file's arguments, then the command line's, parsed together. A fault is tagged with the line
// whose argument alone gives it; otherwise it lies between settings (of the file, or of the file
// and the command line).
std::variant<CommandLine, std::string> parseTogether(const Lines& fromFile, const std::vector<std::string_view>& args,
                                                     const std::string& path) {
  std::vector<std::string_view> all;
  for (const auto& [argument, line] : fromFile) all.push_back(argument);
  all.insert(all.end(), args.begin(), args.end());
  auto parsed = parseCommandLine(all);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    for (const auto& [argument, line] : fromFile)
      if (faultOf(argument) == *error) return path + ":" + std::to_string(line) + ": " + *error;
    return path + ": " + *error;
  }
  return parsed;
}

}  // namespace

std::variant<CommandLine, std::string> applySettings(const std::vector<std::string_view>& args,
                                                     const SettingsText& settings) {
  auto given = parseCommandLine(args);
  if (std::holds_alternative<std::string>(given)) return given;
  auto read = readSettings(settings);
  if (auto* error = std::get_if<std::string>(&read)) return std::move(*error);

  Lines all, kept;  // every line's argument; those of options that the command line does not give
  const auto overridden = optionNames(args);
  for (const Setting& setting : std::get<std::vector<Setting>>(read)) {
    auto argument = toArgument(setting);
    if (auto* error = std::get_if<1>(&argument))
      return settings.path + ":" + std::to_string(setting.line) + ": " + *error;
    if (std::get<0>(argument).empty()) continue;
    all.emplace_back(std::get<0>(argument), setting.line);
    if (!overridden.contains(setting.name)) kept.emplace_back(std::move(std::get<0>(argument)), setting.line);
  }
  // Every line must be valid, even one that the command line overrides. The file's arguments come
  // first, so that the command line's single values win.
  if (auto checked = parseTogether(all, args, settings.path); std::holds_alternative<std::string>(checked))
    return checked;
  return parseTogether(kept, args, settings.path);
}

std::variant<ConfigOption, std::string> splitConfigOption(const std::vector<std::string_view>& args) {
  ConfigOption result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::optional<std::string_view> path;
    if (args[i] == "--config") {
      if (i + 1 < args.size()) path = args[++i];
    } else if (args[i].starts_with("--config=")) {
      path = args[i].substr(std::string_view("--config=").size());
    } else {
      result.rest.push_back(args[i]);
      continue;
    }
    if (!path || path->empty()) return std::string("--config needs a path");
    result.path = std::string(*path);
  }
  return result;
}

namespace {

// The file's text, or the errno value with which reading it failed.
std::variant<std::string, int> readFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return errno;
  std::string text;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, count);
  if (std::ferror(file.get())) return errno;
  return text;
}

}  // namespace

std::variant<CommandLine, std::string> readCommandLine(const std::vector<std::string_view>& args) {
  auto split = splitConfigOption(args);
  if (auto* error = std::get_if<std::string>(&split)) return std::move(*error);
  auto& [rest, explicitPath] = std::get<ConfigOption>(split);

  // --help and --version work whatever the file holds.
  auto given = parseCommandLine(rest);
  if (const auto* line = std::get_if<CommandLine>(&given); !line || line->help || line->version) return given;

  const auto path = explicitPath ? explicitPath : platform::defaultSettingsPath();
  if (!path) return given;
  auto text = readFile(*path);
  if (const int* error = std::get_if<int>(&text)) {
    if (!explicitPath && *error == ENOENT) return given;  // the default file is optional
    return "cannot read settings file " + *path + ": " + std::strerror(*error);
  }
  return applySettings(rest, {*path, std::move(std::get<std::string>(text))});
}

}  // namespace tavrin::app
