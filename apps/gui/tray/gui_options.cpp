/*
 * Turns the arguments into options to run with, or into a text and an exit status with `exit` set;
 * printing and ending are left to the caller.
 */
#include "tray/gui_options.hpp"

#include <variant>
#include <vector>

#include "settings_file.hpp"  // the headless program's parser: both programs take the same options

namespace tavrin::gui {
namespace {

constexpr std::string_view kProgram = "tavrin-agent-gui";

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  // Skips the program's own name, so argc must be at least 1.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = app::readCommandLine(args);
  CommandLine result;
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    result.exit = true;
    result.exitStatus = 2;
    result.output = std::string(kProgram) + ": " + *error + "\n" + app::usage(kProgram);
    return result;
  }
  auto& line = std::get<app::CommandLine>(parsed);
  // Help wins when both are asked for; the exit status stays 0.
  if (line.help || line.version) {
    result.exit = true;
    result.output = line.help ? app::usage(kProgram) : std::string(kProgram) + " " + line.options.Version + "\n";
    return result;
  }
  result.options = std::move(line.options);
  return result;
}

}  // namespace tavrin::gui
