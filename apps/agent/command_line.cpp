/*
 * Walks the arguments once, splitting each into a name and perhaps an inlined value, and lets
 * useOption store the value in one growing CommandLine. The first error ends the walk and replaces
 * that CommandLine.
 */
#include "command_line.hpp"

#include <optional>

namespace tavrin::app {
namespace {

struct Argument {
  std::string_view name;                    // the long name without "--"; empty for anything else
  std::optional<std::string_view> inlined;  // the value of --name=value
};

Argument split(std::string_view argument) {
  if (argument == "-h") return {"help", std::nullopt};
  // The empty name matches no table entry, so a bare word is reported as unknown.
  if (!argument.starts_with("--")) return {};
  argument.remove_prefix(2);
  // Only the first '=' splits: "--config=a=b" gives the value "a=b".
  const auto equals = argument.find('=');
  if (equals == std::string_view::npos) return {argument, std::nullopt};
  return {argument.substr(0, equals), argument.substr(equals + 1)};
}

}  // namespace

std::variant<CommandLine, std::string> parseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto [name, inlined] = split(args[i]);
    const Option* option = findOption(name);
    // A flag stands alone: "--flag=value" is no option.
    if (!option || (option->kind == Kind::Flag && inlined)) return "unknown argument: " + std::string(args[i]);
    std::string_view value = "true";
    if (inlined) {
      value = *inlined;
    } else if (option->kind != Kind::Flag) {
      if (i + 1 == args.size()) return needs(*option);
      // Taken whatever it looks like: "--config --help" names a file "--help".
      value = args[++i];
    }
    if (auto error = useOption(*option, value, line)) return std::move(*error);
  }
  return line;
}

}  // namespace tavrin::app
