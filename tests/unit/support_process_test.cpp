// Process helpers: child processes with captured output, signals and exit statuses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "support/environment.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using namespace tavrin::testing;

namespace {

TEST(ChildProcessTest, CapturesOutputAndExitCode) {
  ChildProcess child({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  auto status = child.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  // The exit can be noticed before the output has been read, so the text is awaited before it is
  // compared.
  EXPECT_TRUE(child.waitForOutput("err", 5s));
  EXPECT_EQ(child.stdoutText(), "out\n");
  EXPECT_EQ(child.stderrText(), "err\n");
}

TEST(ChildProcessTest, GivenEnvironmentReplacesTheInheritedEntry) {
  const ScopedEnvironment inherited({"TAVRIN_PROCESS_TEST=inherited"});
  // The count printed by grep proves replacement: had the given entry merely been added, it would
  // be 2.
  ChildProcess child({"/bin/sh", "-c", "env | grep -c '^TAVRIN_PROCESS_TEST='; echo \"$TAVRIN_PROCESS_TEST\""},
                     {"TAVRIN_PROCESS_TEST=given"});
  ASSERT_TRUE(child.waitForOutput("given\n", 10s)) << child.stdoutText();  // the output may trail the exit
  EXPECT_EQ(child.stdoutText(), "1\ngiven\n");
}

TEST(ChildProcessTest, SignalEndsAWaitingChild) {
  // With exec the sleep takes over the shell's process, so the signal hits the sleep itself and
  // leaves no orphan.
  ChildProcess child({"/bin/sh", "-c", "echo ready; exec sleep 30"});
  ASSERT_TRUE(child.waitForOutput("ready", 10s));
  // Running out of time gives an empty result and leaves the child running.
  EXPECT_FALSE(child.wait(20ms).has_value());
  child.signal(SIGTERM);
  auto status = child.wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(ChildProcessTest, GrandchildHoldingTheOutputDoesNotHoldTheDestructor) {
  const std::size_t before = openDescriptorCount();
  int grandchild = 0;
  {
    // The shell exits at once, but the sleep inherits its output and keeps it open.
    ChildProcess child({"/bin/sh", "-c", "sleep 600 & echo \"pid $!\""});
    ASSERT_TRUE(child.wait(10s).has_value());
    ASSERT_TRUE(child.waitForOutput("\n", 5s));
    // Skips the four characters of "pid ".
    grandchild = std::stoi(child.stdoutText().substr(4));
  }  // would wait for the sleep if the reader waited for every writer to close
  EXPECT_EQ(openDescriptorCount(), before);
  // A pid of 0 would make kill hit the whole process group of the test.
  ASSERT_GT(grandchild, 0);
  ::kill(grandchild, SIGKILL);
}

TEST(ChildProcessTest, MissingProgramThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(DescriptorCount, ServersGiveBackTheirDescriptors) {
  const std::size_t before = openDescriptorCount();
  {
    TestServer server;
    // Without this check, equal counts at the end could also mean that a server's descriptors are
    // not counted.
    ASSERT_GT(openDescriptorCount(), before);
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(FreePort, NothingListensThere) {
  const std::uint16_t port = freePort();
  EXPECT_GT(port, 0);
  EXPECT_THROW(RawConnection("127.0.0.1", port), std::runtime_error);
}

}  // namespace
