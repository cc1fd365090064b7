// tavrin-agent-gui: the Tavrin Local Agent with its tray icon and log window. This process holds
// the tray, the agent and the log; the window is a process of its own (tavrin-agent-gui-console),
// running only while the window is shown, so that the web engine costs nothing while it is hidden.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "agent/run.hpp"
#include "link/program_end.hpp"
#include "shell/page_files.hpp"
#include "shell/tray.hpp"
#include "tray/console_window.hpp"
#include "tray/gui_options.hpp"
#include "tray/line_store.hpp"
#include "tray/log_writer.hpp"
#include "tray/test_hooks.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::gui {
extern const shell::FileTree kTrayFiles;
}

namespace {

using namespace tavrin;

constexpr const char* kAppName = "Tavrin Local Agent";
// The session bus name that makes one instance per session.
constexpr const char* kInstanceId = "org.tavrin.LocalAgent";
constexpr std::chrono::seconds kAgentStartDelay{2};

// Written by the application-started handler before it starts the agent task; read by that task.
struct StartupState {
  gui::LineStore lines;
  utils::Context agentContext;
  utils::Logger shellLogger;
  agent::Options agentOptions;
  std::once_flag agentStarted;
};

void runAgent(StartupState& state, std::shared_ptr<utils::Writer> bridge) {
  std::this_thread::sleep_for(kAgentStartDelay);
  const std::optional<std::string> failure = agent::Run(state.agentContext, std::move(bridge), state.agentOptions);
  if (!failure) return;  // a signal stopped the server: the window and tray stay
  state.shellLogger.error("agent exited", {utils::error(failure)});
  // The window may never show that line, since the process ends now; keep a copy on standard error.
  utils::InitLogger(std::make_shared<utils::FdWriter>(STDERR_FILENO)).error("agent exited", {utils::error(failure)});
  gui::endProcess(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<std::string> unprepared = shell::prepareTrayProcess()) gui::reportDated(*unprepared);
  const gui::CommandLine commandLine = gui::parseCommandLine(argc, argv);
  if (commandLine.exit) {
    std::fputs(commandLine.output.c_str(), commandLine.exitStatus == 0 ? stdout : stderr);
    return commandLine.exitStatus;
  }

  // Lives until the process ends: the tasks that read it are never joined.
  auto& state = *new StartupState{};
  auto& app = *new shell::TrayApplication(kAppName);
  auto& window = *new gui::ConsoleWindow(app, state.lines, gui::consoleProgramPath());

  // A later start, from the menu or the command line, shows this instance's window and ends; its
  // settings are not used.
  if (!shell::claimSingleInstance(kInstanceId, [&window] { window.show(); })) {
    gui::reportDated("tavrin-agent-gui already runs in this session: its window is shown");
    gui::endProcess(0);
  }

  const shell::EmbeddedFile* logoFile = shell::findFile(gui::kTrayFiles, "build/logo.png");
  app.setImage(logoFile != nullptr ? std::string(logoFile->content) : std::string());
  app.setMenu({
      {"Show", [&window] { window.show(); }},
      {"Quit", [&app] { app.quit(); }},
  });

  app.onStarted([&app, &state, &window, options = commandLine.options] {
    app.post([&app, &window] {
      if (const std::optional<std::string> failure = window.openNow()) app.fail(*failure);
    });
    state.agentContext = utils::Context();
    auto bridge = gui::NewLogWriter(state.lines);
    state.shellLogger = utils::InitLogger(bridge);
    state.agentOptions = options;
    gui::startTestHooks(window, *bridge);
    std::call_once(state.agentStarted, [&state, bridge] { std::thread(runAgent, std::ref(state), bridge).detach(); });
  });

  if (const std::optional<std::string> failure = app.run()) {
    gui::reportDated(*failure);
    gui::endProcess(1);
  }
  gui::endProcess(0);
}
