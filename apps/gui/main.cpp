// tavrin-agent-gui: the Tavrin Local Agent with its tray icon and log window.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "agent/run.hpp"
#include "gui_options.hpp"
#include "log_writer.hpp"
#include "shell/shell.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {
extern const shell::FileTree kEmbeddedFiles;
}

namespace {

using namespace tavrin;

constexpr const char* kAppName = "Tavrin Local Agent";
constexpr std::chrono::seconds kAgentStartDelay{2};

// Written by the application-started handler before it starts the agent task; read by that task.
struct StartupState {
  utils::Context agentContext;
  utils::Logger shellLogger;
  agent::Options agentOptions;
  std::once_flag agentStarted;
};

// "2025/03/07 14:05:09 <error>" on standard error.
void reportShellFailure(const std::string& error) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, error.c_str());
  std::fflush(stderr);
}

// Ends the process at once: the agent's threads and the shell's tasks may still run, so nothing
// may be torn down under them.
[[noreturn]] void endProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void runAgent(StartupState& state, std::shared_ptr<utils::Writer> bridge) {
  std::this_thread::sleep_for(kAgentStartDelay);
  const std::optional<std::string> failure = agent::Run(state.agentContext, std::move(bridge), state.agentOptions);
  if (!failure) return;  // a signal stopped the server: the window and tray stay
  state.shellLogger.error("agent exited", {utils::error(failure)});
  // The page may never show that line, since the process ends now; keep a copy on standard error.
  utils::InitLogger(std::make_shared<utils::FdWriter>(STDERR_FILENO)).error("agent exited", {utils::error(failure)});
  endProcess(1);
}

// Tests hand the program a file of log lines (TAVRIN_GUI_TEST_LINES) to write through the log
// bridge at start, while the page is still loading.
void writeTestLines(utils::Writer& bridge) {
  const char* path = std::getenv("TAVRIN_GUI_TEST_LINES");
  if (path == nullptr) return;
  std::ifstream file(path, std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::string_view rest = lines;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    (void)bridge.write(rest.substr(0, length));
    rest.remove_prefix(length);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const gui::CommandLine commandLine = gui::parseCommandLine(argc, argv);
  if (commandLine.exit) {
    std::fputs(commandLine.output.c_str(), commandLine.exitStatus == 0 ? stdout : stderr);
    return commandLine.exitStatus;
  }

  // Lives until the process ends: the tasks that read it are never joined.
  auto& state = *new StartupState{};
  auto& app = *new shell::Application({.name = kAppName,
                                        .description = "Local agent application",
                                        .pageFiles = gui::kEmbeddedFiles});

  const shell::EmbeddedFile* logoFile = shell::findFile(gui::kEmbeddedFiles, "build/logo.png");
  const std::string logo = logoFile != nullptr ? std::string(logoFile->content) : std::string();

  shell::Window& window = app.createWindow({.title = kAppName,
                                            .startAddress = "/",
                                            .background = {27, 38, 54, 255},
                                            .width = 800,
                                            .height = 600,
                                            .icon = logo});
  shell::TrayIcon& tray = app.createTrayIcon();

  // Closing only hides the window; the tray's "Show" brings it back. Without a tray host there
  // would be no way back, so there it is minimised instead.
  window.onClosing([&window, &tray](shell::ClosingEvent& event) {
    event.cancel();
    if (tray.hostAvailable()) {
      window.hide();
    } else {
      window.minimise();
    }
  });

  tray.setImage(logo);
  tray.setMenu({
      {"Show",
       [&app, &window] {
         window.show();
         window.centre();
         app.emit("window_show_requested", "[null]");
       }},
      {"Quit", [&app] { app.quit(); }},
  });

  app.onStarted([&app, &state, options = commandLine.options] {
    state.agentContext = utils::Context();
    auto bridge = gui::NewLogWriter(app);
    state.shellLogger = utils::InitLogger(bridge);
    state.agentOptions = options;
    writeTestLines(*bridge);
    std::call_once(state.agentStarted, [&state, bridge] { std::thread(runAgent, std::ref(state), bridge).detach(); });
  });

  if (const std::optional<std::string> failure = app.run()) {
    reportShellFailure(*failure);
    endProcess(1);
  }
  endProcess(0);
}
