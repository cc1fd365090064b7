#include "settings_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/paths.hpp"
#include "text/text.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::app {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// '#' starts a comment at the start of the line or after white space, so that a value such as a
// URL with a '#' fragment stays whole.
std::string_view withoutComment(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at)
    if (line[at] == '#' && (at == 0 || isSpace(line[at - 1]))) return line.substr(0, at);
  return line;
}

// One "name = value" line, comment and white space taken off, into the command line; its fault.
std::optional<std::string> applySetting(std::string_view setting, CommandLine& line, const OptionNames& onCommandLine) {
  const auto equals = setting.find('=');
  const std::string_view name = text::trimAsciiSpace(setting.substr(0, equals));
  if (equals == std::string_view::npos || name.empty()) return "expected \"name = value\"";
  const std::string_view value = text::trimAsciiSpace(setting.substr(equals + 1));

  const Option* option = findSetting(name);
  if (!option) return "unknown setting \"" + std::string(name) + "\"";
  if (option->kind == Kind::Flag && value != "true" && value != "false")
    return std::string(name) + " takes true or false, not \"" + std::string(value) + "\"";
  if (!onCommandLine.contains(option->name)) return useOption(*option, value, line);
  CommandLine overridden;  // the value is checked, then dropped
  return useOption(*option, value, overridden);
}

}  // namespace

std::optional<std::string> applySettingsText(const SettingsText& settings, CommandLine& line) {
  const auto onCommandLine = line.given;
  std::string_view rest = settings.text;
  for (int number = 1; !rest.empty(); ++number) {
    const auto end = rest.find('\n');
    const std::string_view setting = text::trimAsciiSpace(withoutComment(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (setting.empty()) continue;
    if (auto error = applySetting(setting, line, onCommandLine))
      return settings.path + ":" + std::to_string(number) + ": " + *error;
  }
  return std::nullopt;
}

std::variant<CommandLine, std::string> applySettings(const std::vector<std::string_view>& args,
                                                     const SettingsText& settings) {
  auto parsed = parseCommandLine(args);
  if (auto* line = std::get_if<CommandLine>(&parsed))
    if (auto error = applySettingsText(settings, *line)) return std::move(*error);
  return parsed;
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

// The settings file to read: the one that --config names, else the user's default one.
std::optional<std::string> settingsPath(const CommandLine& line) {
  return line.config ? line.config : platform::defaultSettingsPath();
}

}  // namespace

std::variant<CommandLine, std::string> readCommandLine(const std::vector<std::string_view>& args) {
  auto parsed = parseCommandLine(args);
  auto* line = std::get_if<CommandLine>(&parsed);
  // --help and --version work whatever the file holds.
  if (!line || line->help || line->version) return parsed;

  const auto path = settingsPath(*line);
  if (!path) return parsed;
  auto text = readFile(*path);
  if (const int* error = std::get_if<int>(&text)) {
    if (!line->config && *error == ENOENT) return parsed;  // the default file is optional
    return "cannot read settings file " + *path + ": " + utils::errorMessage(*error);
  }
  if (auto error = applySettingsText({*path, std::move(std::get<std::string>(text))}, *line)) return std::move(*error);
  return parsed;
}

}  // namespace tavrin::app
