// tavrin-agent-gui: the Tavrin Local Agent with its tray icon and log window, in one process: a
// native window weighs little, so the tray, the agent and the window share it.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/run.hpp"
#include "log_lines.hpp"
#include "main_window.hpp"
#include "platform/wide_text.hpp"
#include "standard_streams.hpp"
#include "tray/gui_options.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"
#include "windows_ui.hpp"

namespace {

using namespace tavrin;

// One instance per user session: "Local\" is the session's namespace.
constexpr wchar_t kInstanceMutex[] = L"Local\\TavrinLocalAgent.Instance";
// How long a second start looks for the first one's window, which may still be on its way.
constexpr auto kFirstWindowWait = std::chrono::seconds(10);

// The command line in UTF-8, whatever the system's code page.
std::vector<std::string> commandLineArguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) arguments.push_back(platform::utf8Text(wide[index]));
  LocalFree(wide);
  return arguments;
}

// Asks the first instance to show its window; false when it has none to show.
bool showFirstInstance() {
  const auto deadline = std::chrono::steady_clock::now() + kFirstWindowWait;
  for (;;) {
    if (HWND first = FindWindowW(gui::kMainWindowClass, nullptr)) {
      DWORD process = 0;
      GetWindowThreadProcessId(first, &process);
      AllowSetForegroundWindow(process);  // so that its window may come to the front
      return PostMessageW(first, WM_COMMAND, gui::kShowCommand, 0) != FALSE;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Until the process ends: the agent's threads, the window and the writer use it.
struct ProgramState {
  gui::LogLines lines;
  utils::Context agentContext;
  agent::Options agentOptions;
  std::atomic<bool> serverStopped{false};
};

// Log-off or shut-down: the server stops as on a stop request, its last requests and running
// jobs finish within the shutdown deadline.
void stopAgentGracefully(ProgramState& state) {
  state.agentContext.cancel();
  const auto deadline =
      std::chrono::steady_clock::now() + state.agentOptions.ShutdownDeadline + std::chrono::seconds(1);
  while ((!state.serverStopped || agent::tasksRunning() > 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void runAgent(ProgramState& state, const std::shared_ptr<utils::Writer>& writer, HWND window) {
  agent::Options options = state.agentOptions;
  options.OnServerStopped = [&state] { state.serverStopped = true; };
  const std::optional<std::string> failure = agent::Run(state.agentContext, writer, std::move(options));
  if (!failure) return;
  utils::InitLogger(writer).error("agent exited", {utils::error(failure)});
  // Standard output may not be redirected; a copy goes to standard error, as on Linux.
  utils::InitLogger(gui::newStandardErrorWriter()).error("agent exited", {utils::error(failure)});
  PostMessageW(window, gui::kEndProgramMessage, 1, 0);
}

int runProgram() {
  const std::vector<std::string> arguments = commandLineArguments();
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const gui::CommandLine commandLine = gui::parseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (commandLine.exit) {
    gui::writeTo(commandLine.exitStatus == 0 ? gui::Stream::Output : gui::Stream::Error, commandLine.output);
    return commandLine.exitStatus;
  }

  // A later start shows the first instance's window and ends; its settings are not used.
  CreateMutexW(nullptr, FALSE, kInstanceMutex);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (!showFirstInstance()) return 1;
    gui::reportDated("tavrin-agent-gui already runs in this session: its window is shown");
    return 0;
  }

  auto& state = *new ProgramState{};
  state.agentOptions = commandLine.options;
  HWND window = gui::createMainWindow(state.lines, {[&state] { stopAgentGracefully(state); }});
  if (window == nullptr) {
    gui::reportDated("the window cannot be created: error " + std::to_string(GetLastError()));
    return 1;
  }
  std::thread(runAgent, std::ref(state), gui::newLogLinesWriter(state.lines), window).detach();

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

// An exception that nothing handled ends the program with its message and status 1.
int main() {
  try {
    gui::endProcess(runProgram());
  } catch (const std::exception& e) {
    gui::reportDated(std::string("tavrin-agent-gui: ") + e.what());
  } catch (...) {
    gui::reportDated("tavrin-agent-gui: unknown exception");
  }
  gui::endProcess(1);
}
