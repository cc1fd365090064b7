// tavrin-agent: the agent without its window. Log and access lines go to standard output.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "agent/run.hpp"
#include "agent/runtime.hpp"
#include "platform/stop_signals.hpp"
#include "platform/terminal.hpp"
#include "settings_file.hpp"
#include "tavrin/version.hpp"

namespace {

using namespace tavrin;

// The first stop request stops the server gracefully (the agent's own watcher does that); a
// second one ends the process at once.
void exitOnSecondStopRequest() {
  platform::onStopRequests([seen = 0](platform::StopRequest request) mutable {
    if (++seen >= 2) std::_Exit(platform::stoppedExitStatus(request));
  });
}

int runAgent(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto parsed = app::readCommandLine(args);
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "tavrin-agent: %s\n%s", error->c_str(), app::usage("tavrin-agent").c_str());
    return 2;
  }
  auto& line = std::get<app::CommandLine>(parsed);
  if (line.help) {
    std::printf("%s", app::usage("tavrin-agent").c_str());
    return 0;
  }
  if (line.version) {
    std::printf("tavrin-agent %s\n", tavrin::kVersion);
    return 0;
  }

  exitOnSecondStopRequest();

  std::atomic<bool> serverStopped{false};
  line.options.OnServerStopped = [&serverStopped] { serverStopped = true; };
  platform::enableColourEscapes();
  auto writer = std::make_shared<utils::FdWriter>(1);
  if (auto error = agent::Run(utils::Context(), writer, std::move(line.options))) {
    utils::InitLogger(writer).error("agent exited", {utils::error(*error)});
    std::_Exit(1);
  }
  // The server no longer accepts; wait for its last requests and for running jobs.
  while (!serverStopped || agent::tasksRunning() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::_Exit(0);
}

}  // namespace

// An exception that nothing handled (no memory, no signal handler) ends the program with its
// message and status 1 instead of an abort.
int main(int argc, char** argv) {
  try {
    return runAgent(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tavrin-agent: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tavrin-agent: unknown exception\n");
  }
  return 1;
}
