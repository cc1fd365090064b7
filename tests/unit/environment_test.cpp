// The environment is written only while no other thread could read it at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/environment.hpp"

namespace {

using tavrin::platform::setEnvironmentBeforeThreads;

constexpr const char* kName = "TAVRIN_ENVIRONMENT_TEST";

std::string valueOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "(unset)";
}

TEST(Environment, IsWrittenOnlyWhileNoOtherThreadRuns) {
  // Some runtimes (ThreadSanitizer's) start a thread of their own before main.
  const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
  if (threads > 1) GTEST_SKIP() << "this process starts with " << threads << " threads";

  EXPECT_TRUE(setEnvironmentBeforeThreads(kName, "first"));
  EXPECT_EQ(valueOf(kName), "first");
  EXPECT_TRUE(setEnvironmentBeforeThreads(kName, "kept", true));
  EXPECT_EQ(valueOf(kName), "first") << "a value already given stays";

  std::promise<void> release;
  std::thread other([done = release.get_future()] { done.wait(); });
  EXPECT_FALSE(setEnvironmentBeforeThreads(kName, "second"));
  EXPECT_FALSE(setEnvironmentBeforeThreads("TAVRIN_ENVIRONMENT_TEST_OTHER", "new"));
  release.set_value();
  other.join();
  EXPECT_EQ(valueOf(kName), "first");
  EXPECT_EQ(valueOf("TAVRIN_ENVIRONMENT_TEST_OTHER"), "(unset)");
}

}  // namespace
