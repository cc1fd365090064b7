#include <thread>

#include "shell/tasks.hpp"

namespace tavrin::shell {

void runTask(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace tavrin::shell
