#include "platform/environment.hpp"

#include <dirent.h>

#include <cstdlib>

extern char** environ;  // NOLINT: POSIX declares it without a header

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

std::optional<std::string> environmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

bool setEnvironmentBeforeThreads(const std::string& name, const std::string& value, bool keep) {
  if (threadCount() > 1) return false;
  return setenv(name.c_str(), value.c_str(), keep ? 0 : 1) == 0;
}

}  // namespace tavrin::platform
