#include "platform/environment.hpp"

#include <dirent.h>

#include <cstdlib>

namespace tavrin::platform {
namespace {

// The threads of this process, as the kernel lists them; 0 when it cannot say.
int threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

}  // namespace

bool setEnvironmentBeforeThreads(const std::string& name, const std::string& value, bool keep) {
  if (threadCount() > 1) return false;
  return setenv(name.c_str(), value.c_str(), keep ? 0 : 1) == 0;
}

}  // namespace tavrin::platform
