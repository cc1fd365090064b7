// The settings file and the command line on arbitrary text: the input's first line holds the
// arguments, separated by spaces, and the rest is the file. Reading names the line at fault: the
// lines before it read cleanly, and the text up to it gives the same error.
#include <charconv>
#include <variant>

#include "fuzz_input.hpp"
#include "settings_file.hpp"

namespace {

using tavrin::app::CommandLine;

constexpr std::string_view kPath = "agent.conf";

std::optional<std::string> errorOf(const std::variant<CommandLine, std::string>& parsed) {
  if (const auto* error = std::get_if<std::string>(&parsed)) return *error;
  return std::nullopt;
}

// The line number of an error "agent.conf:N: ...", 0 for an error of the command line.
std::size_t faultyLine(const std::string& error) {
  const std::string prefix = std::string(kPath) + ":";
  if (!error.starts_with(prefix)) return 0;
  std::size_t line = 0;
  const char* const digits = error.data() + prefix.size();
  const auto [end, failure] = std::from_chars(digits, error.data() + error.size(), line);
  FUZZ_CHECK(failure == std::errc() && line > 0 && std::string_view(end).starts_with(": "));
  return line;
}

// The first `count` lines of the text, each with its line end.
std::string firstLines(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (; count > 0 && end < text.size(); --count) {
    const auto newline = text.find('\n', end);
    end = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  FUZZ_CHECK(count == 0);  // the named line exists
  return std::string(text.substr(0, end));
}

void checkOptions(const tavrin::agent::Options& options) {
  FUZZ_CHECK(options.Port >= 0 && options.Port <= 65535);
  FUZZ_CHECK(!options.ListenAddresses.empty());
  for (const std::string* url : {&options.APIServerURI, &options.ConsoleURI})
    FUZZ_CHECK((url->starts_with("http://") || url->starts_with("https://")) && !url->ends_with('/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  std::vector<std::string_view> args;
  for (std::string_view line = input.until('\n'); !line.empty();) {
    const auto space = line.find(' ');
    args.push_back(line.substr(0, space));
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  const std::string text(input.rest());

  const auto parsed = tavrin::app::applySettings(args, {std::string(kPath), text});
  const auto error = errorOf(parsed);
  if (!error) {
    checkOptions(std::get<CommandLine>(parsed).options);
    return 0;
  }
  const std::size_t line = faultyLine(*error);
  if (line == 0) {
    FUZZ_CHECK(errorOf(tavrin::app::parseCommandLine(args)) == error);
    return 0;
  }
  FUZZ_CHECK(!errorOf(tavrin::app::applySettings(args, {std::string(kPath), firstLines(text, line - 1)})));
  FUZZ_CHECK(errorOf(tavrin::app::applySettings(args, {std::string(kPath), firstLines(text, line)})) == error);
  return 0;
}
