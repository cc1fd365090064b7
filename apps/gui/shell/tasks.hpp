#pragma once
#include <functional>

namespace tavrin::shell {

// Runs fn on a task (thread) of its own.
void runTask(std::function<void()> fn);

}  // namespace tavrin::shell
