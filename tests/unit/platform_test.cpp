// The platform layer against the real environment, signals and libraries of this system.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/library.hpp"
#include "platform/paths.hpp"
#include "platform/stop_signals.hpp"
#include "support/environment.hpp"

namespace tavrin::platform {
namespace {

using tavrin::testing::ScopedEnvironment;

struct PathCase {
  std::vector<std::string> environment;  // a bare name unsets the variable
  std::optional<std::string> expected;
};

TEST(Paths, DefaultSettingsPathFollowsTheEnvironment) {
  const PathCase cases[] = {
      {{"XDG_CONFIG_HOME=/x", "HOME=/home/u"}, "/x/tavrin-agent/agent.conf"},
      {{"XDG_CONFIG_HOME", "HOME=/home/u"}, "/home/u/.config/tavrin-agent/agent.conf"},
      {{"XDG_CONFIG_HOME=", "HOME=/home/u"}, "/home/u/.config/tavrin-agent/agent.conf"},
      {{"XDG_CONFIG_HOME=relative", "HOME=/home/u"}, "/home/u/.config/tavrin-agent/agent.conf"},
      {{"XDG_CONFIG_HOME", "HOME="}, std::nullopt},
      {{"XDG_CONFIG_HOME", "HOME"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment(c.environment);
    EXPECT_EQ(defaultSettingsPath(), c.expected) << c.environment[0] << " " << c.environment[1];
  }
}

TEST(Paths, SessionRuntimeFolderIsAnAbsolutePathOrNone) {
  const PathCase cases[] = {
      {{"XDG_RUNTIME_DIR=/run/user/1000"}, "/run/user/1000"},
      {{"XDG_RUNTIME_DIR=run/user"}, std::nullopt},
      {{"XDG_RUNTIME_DIR"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnvironment environment(c.environment);
    EXPECT_EQ(sessionRuntimeFolder(), c.expected) << c.environment[0];
  }
}

// Every callback hears every request, in the order the callbacks were given, each as the
// request its signal means; and the process lives on.
TEST(StopSignals, EachSignalReachesEveryCallbackAsItsRequest) {
  struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, StopRequest>> requests;  // callback, request
  };
  auto heard = std::make_shared<Heard>();
  for (int callback : {1, 2})
    onStopRequests([heard, callback](StopRequest request) {
      std::lock_guard lock(heard->mutex);
      heard->requests.emplace_back(callback, request);
      heard->changed.notify_all();
    });
  auto waitFor = [&heard](std::size_t count) {
    std::unique_lock lock(heard->mutex);
    return heard->changed.wait_for(lock, std::chrono::seconds(5), [&] { return heard->requests.size() >= count; });
  };

  std::raise(SIGINT);
  ASSERT_TRUE(waitFor(2));
  std::raise(SIGTERM);
  ASSERT_TRUE(waitFor(4));

  std::lock_guard lock(heard->mutex);
  const std::vector<std::pair<int, StopRequest>> expected = {{1, StopRequest::Interrupt},
                                                             {2, StopRequest::Interrupt},
                                                             {1, StopRequest::Terminate},
                                                             {2, StopRequest::Terminate}};
  EXPECT_EQ(heard->requests, expected);
}

TEST(Library, OpensALibraryAndFindsItsSymbolsOrSaysWhyNot) {
  std::string why;
  EXPECT_EQ(openLibrary("libtavrin-none.so.1", why), nullptr);
  EXPECT_NE(why.find("libtavrin-none.so.1"), std::string::npos) << why;

  void* libc = openLibrary("libc.so.6", why);
  ASSERT_NE(libc, nullptr) << why;
  EXPECT_NE(librarySymbol(libc, "strlen"), nullptr);
  EXPECT_EQ(librarySymbol(libc, "tavrin_no_such_function"), nullptr);
}

}  // namespace
}  // namespace tavrin::platform
