// How the user or the system asks the program to stop, and the broken-pipe signal.
#pragma once
#include <functional>

namespace tavrin::platform {

// Interrupt: the user pressed Ctrl+C (SIGINT; on a console also Ctrl+Break). Terminate: the
// system or another program asks the program to end (SIGTERM; a console closed, log-off,
// shut-down).
enum class StopRequest { Interrupt, Terminate };

// Calls onStop with each stop request from now on, for the rest of the process's life, on a
// thread that only delivers stop requests: onStop must hand its work to where it belongs.
// Every callback given so far is called, in the order given.
void onStopRequests(std::function<void(StopRequest)> onStop);

// The exit status of a program that ends at once on request, as its parent expects it
// (128 plus the signal's number on these systems).
int stoppedExitStatus(StopRequest request);

// Writing to a pipe or socket whose reader has gone then fails with an error instead of ending
// the process, unless the program has chosen a handler of its own.
void ignoreBrokenPipesUnlessHandled();

// The same for the calling thread only, whatever the process has chosen.
void ignoreBrokenPipesOnThisThread();

}  // namespace tavrin::platform
