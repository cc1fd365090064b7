// Child processes: a child holds exactly the descriptors it is given, under the numbers given,
// however the parent's descriptors are marked; waiting and ending report how it ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/process.hpp"

namespace tavrin::platform {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What each descriptor of a process refers to ("socket:[123]", "pipe:[456]", "/dev/null").
std::map<int, std::string> descriptorsOf(int pid) {
  std::map<int, std::string> found;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::error_code ignored;
    found[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return found;
}

std::string targetOf(int fd) { return descriptorsOf(::getpid()).at(fd); }

// The parent's descriptors, none of them close-on-exec: a listener and both ends of a
// connection made by Asio, and two pipes.
class ChildDescriptors : public testing::Test {
 protected:
  void SetUp() override {
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    client.connect(acceptor.local_endpoint());
    server = acceptor.accept();
    for (auto* ends : {first, second}) ASSERT_EQ(::pipe(ends), 0);
  }
  void TearDown() override {
    for (auto* ends : {first, second})
      for (int i : {0, 1}) ::close(ends[i]);
  }

  // Starts a child that waits, with these descriptors, and returns what it holds.
  std::map<int, std::string> childHolds(const std::vector<ChildDescriptor>& given) {
    int error = 0;
    const ProcessId child = startProcess({"/bin/sleep", {"sleep", "60"}, {}, given}, error);
    EXPECT_NE(child, kNoProcess) << error;
    if (child == kNoProcess) return {};
    auto held = descriptorsOf(static_cast<int>(child));
    endProcess(child, Clock::now() + 5s);
    return held;
  }

  asio::io_context ioc;
  asio::ip::tcp::acceptor acceptor{ioc};
  asio::ip::tcp::socket client{ioc};
  asio::ip::tcp::socket server{ioc};
  int first[2] = {-1, -1};
  int second[2] = {-1, -1};
};

TEST_F(ChildDescriptors, TheChildHoldsOnlyWhatItIsGivenUnderTheGivenNumbers) {
  const int connection = server.native_handle();
  EXPECT_EQ(childHolds({{first[0], 0}, {kNullDevice, 1}, {connection, 7}}),
            (std::map<int, std::string>{{0, targetOf(first[0])}, {1, "/dev/null"}, {7, targetOf(connection)}}));
  EXPECT_EQ(childHolds({}), (std::map<int, std::string>{}));
}

// Each descriptor given under the other's number: copying one onto its number must not
// overwrite the other before it is copied.
TEST_F(ChildDescriptors, TwoDescriptorsSwapNumbers) {
  const int a = first[0];
  const int b = second[1];
  EXPECT_EQ(childHolds({{a, b}, {b, a}}), (std::map<int, std::string>{{a, targetOf(b)}, {b, targetOf(a)}}));
}

TEST_F(ChildDescriptors, ADescriptorGivenUnderItsOwnNumberReachesTheChild) {
  const int a = first[1];
  ASSERT_EQ(::fcntl(a, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(childHolds({{a, a}}), (std::map<int, std::string>{{a, targetOf(a)}}));
}

TEST(ChildProcess, ItsEnvironmentIsTheOneGiven) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  int error = 0;
  const ProcessId child =
      startProcess({"/bin/sh", {"sh", "-c", "env"}, {"ONLY=this"}, {{out[1], STDOUT_FILENO}}}, error);
  ::close(out[1]);
  ASSERT_NE(child, kNoProcess) << error;
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(out[0]);
  EXPECT_TRUE(waitForProcess(child, Clock::now() + 10s).has_value());
  EXPECT_NE(text.find("ONLY=this\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("PATH="), std::string::npos) << text;
}

TEST(ChildProcess, WaitingAndEndingSayHowItEnded) {
  struct Case {
    const char* script;
    bool end;  // ended with endProcess, else waited for
    ProcessEnd expected;
  };
  const Case cases[] = {
      {"exit 7", false, {true, 7}},
      {"exec sleep 60", true, {false, SIGTERM}},
      // Deaf to the request to end: killed once the deadline passes.
      {"trap '' TERM; exec sleep 60", true, {false, SIGKILL}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    int error = 0;
    const ProcessId child = startProcess({"/bin/sh", {"sh", "-c", c.script}, {}, {}}, error);
    ASSERT_NE(child, kNoProcess) << error;
    ProcessEnd end;
    if (c.end) {
      EXPECT_FALSE(waitForProcess(child, Clock::now() + 200ms).has_value()) << "it ended by itself";
      end = endProcess(child, Clock::now() + 300ms);
    } else {
      const auto waited = waitForProcess(child, Clock::now() + 10s);
      ASSERT_TRUE(waited.has_value());
      end = *waited;
    }
    EXPECT_EQ(end.exited, c.expected.exited);
    EXPECT_EQ(end.status, c.expected.status);
  }
}

TEST(ChildProcess, AProgramThatCannotStartIsAnErrorWithTheReason) {
  int error = 0;
  EXPECT_EQ(startProcess({"/nonexistent/program", {"program"}, {}, {}}, error), kNoProcess);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace tavrin::platform
