#include "gui_options.hpp"

#include <charconv>
#include <string_view>

namespace tavrin::gui {
namespace {

constexpr std::string_view kUsage =
    "Usage: tavrin-agent-gui [options]\n"
    "Runs the Tavrin Local Agent with its tray icon and log window.\n\n"
    "  --port N                   port of the local HTTP API (default 43900)\n"
    "  --listen ADDR              address to listen on; repeatable (default 127.0.0.1 and ::1;\n"
    "                             '::' listens on all interfaces)\n"
    "  --api-server URL           API server base URL (default https://api.tavrin.example)\n"
    "  --console URL              web console address allowed to call the agent\n"
    "                             (default https://console.tavrin.example)\n"
    "  --allow-untrusted-targets  accept targets whose certificate cannot be verified\n"
    "  --allow-host NAME          accept requests whose Host is NAME; repeatable\n"
    "  --help                     show this help\n"
    "  --version                  show the version\n";

CommandLine failure(std::string message) {
  CommandLine result;
  result.exit = true;
  result.exitStatus = 2;
  result.output = "tavrin-agent-gui: " + message + "\nTry 'tavrin-agent-gui --help'.\n";
  return result;
}

bool isWebURL(std::string_view url) { return url.starts_with("https://") || url.starts_with("http://"); }

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine result;
  bool listenGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view inlineValue;
    bool hasInline = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasInline = true;
    }
    const auto value = [&](std::string_view& out) {
      if (hasInline) {
        out = inlineValue;
        return true;
      }
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };

    std::string_view v;
    if (arg == "--help" || arg == "-h") {
      result.exit = true;
      result.output = kUsage;
      return result;
    } else if (arg == "--version") {
      result.exit = true;
      result.output = "tavrin-agent-gui " + result.options.Version + "\n";
      return result;
    } else if (arg == "--allow-untrusted-targets" && !hasInline) {
      result.options.AllowUntrustedTargets = true;
    } else if (arg == "--port") {
      if (!value(v)) return failure("--port needs a value");
      int port = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (ec != std::errc() || end != v.data() + v.size() || port < 1 || port > 65535) {
        return failure("--port wants a number from 1 to 65535, not '" + std::string(v) + "'");
      }
      result.options.Port = port;
    } else if (arg == "--listen") {
      if (!value(v) || v.empty()) return failure("--listen needs an address");
      if (!listenGiven) result.options.ListenAddresses.clear();
      listenGiven = true;
      result.options.ListenAddresses.emplace_back(v);
    } else if (arg == "--api-server") {
      if (!value(v) || !isWebURL(v)) return failure("--api-server wants an http or https URL");
      while (v.ends_with('/')) v.remove_suffix(1);
      result.options.APIServerURI = v;
    } else if (arg == "--console") {
      if (!value(v) || !isWebURL(v)) return failure("--console wants an http or https URL");
      while (v.ends_with('/')) v.remove_suffix(1);
      result.options.ConsoleURI = v;
    } else if (arg == "--allow-host") {
      if (!value(v) || v.empty()) return failure("--allow-host needs a name");
      result.options.AllowedHosts.emplace_back(v);
    } else {
      return failure("unknown argument '" + std::string(arg) + "'");
    }
  }
  return result;
}

}  // namespace tavrin::gui
