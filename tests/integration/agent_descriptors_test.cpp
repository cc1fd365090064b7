// The headless program's descriptors: under a small descriptor limit, far more concurrent callers
// than the limit allows connections wait for the server to accept them, and every call reaches
// its target; and none of its descriptors would pass to a program that it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/fake_api_server.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// What one caller got: the answer's status and body, or why it got none.
struct CallResult {
  int status = 0;
  std::string body;
  std::string error;
};

asio::awaitable<void> call(asio::ip::tcp::endpoint agent, std::string request, CallResult& out) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  if (auto [ec] = co_await socket.async_connect(agent, kUseTuple); ec) {
    out.error = "connect: " + ec.message();
    co_return;
  }
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), kUseTuple); ec) {
    out.error = "write: " + ec.message();
    co_return;
  }
  boost::beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> answer;
  if (auto [ec, n] = co_await bhttp::async_read(socket, buffer, answer, kUseTuple); ec) {
    out.error = "read: " + ec.message();
    co_return;
  }
  out.status = static_cast<int>(answer.result_int());
  out.body = std::move(answer.body());
}

void raiseOwnDescriptorLimit() {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// 3,000 concurrent direct executions against a target that answers after a second, with the
// agent limited to 1,024 descriptors: each caller gets 200 and the target's answer, none a
// connection failure for lack of descriptors.
TEST(AgentDescriptors, ThreeThousandCallersUnderALimitOf1024AllGetTheTargetsAnswer) {
  constexpr std::size_t kCallers = 3000;
  raiseOwnDescriptorLimit();
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < kCallers + 1500) GTEST_SKIP() << "this process may open only " << own.rlim_cur << " descriptors";

  Reply slow = Reply::text(200, "answered after a second");
  slow.headDelay = 1000ms;
  TestServer target([slow](const RecordedRequest&) { return slow; }, {.threads = 2, .record = false});

  const auto port = freePort();
  // The shell sets both the soft and the hard limit, so the agent cannot raise it.
  ChildProcess agent({"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", TAVRIN_AGENT_BINARY, "--port",
                      std::to_string(port), "--listen", "127.0.0.1"});
  ASSERT_TRUE(waitUntilListening(agent, port, 10s)) << agent.stdoutText() << agent.stderrText();

  const std::string body = R"({"url":")" + target.url() + R"(/slow","method":"GET"})";
  const std::string request =
      "POST /execute-request HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  std::vector<CallResult> results(kCallers);
  asio::io_context ioc(1);
  for (auto& result : results) asio::co_spawn(ioc, call(endpoint, request, result), asio::detached);
  const auto started = std::chrono::steady_clock::now();
  ioc.run_for(180s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);

  const std::string expected = R"("body":"answered after a second")";
  std::size_t answered = 0;
  std::string firstFailure;
  for (const auto& result : results) {
    if (result.status == 200 && result.body.find(expected) != std::string::npos &&
        result.body.find(R"("status":200)") != std::string::npos)
      ++answered;
    else if (firstFailure.empty())
      firstFailure = "status " + std::to_string(result.status) + ": " + result.body.substr(0, 300) + result.error;
  }
  EXPECT_EQ(answered, kCallers) << "first failure: " << firstFailure << "\nagent's errors:\n"
                                << agent.stderrText().substr(0, 4000);
  std::cout << kCallers << " callers answered in " << took.count() << " ms\n";
  EXPECT_EQ(agent.stdoutText().find("too many open files"), std::string::npos) << agent.stdoutText().substr(0, 2000);
}

// What each descriptor of a process refers to ("socket:[123]", "pipe:[456]"), by number.
std::map<int, std::string> descriptorsOf(const std::string& pid) {
  std::map<int, std::string> found;
  std::error_code gone;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", gone)) {
    auto target = std::filesystem::read_symlink(entry.path(), gone);
    if (!gone) found[std::stoi(entry.path().filename().string())] = target.string();
  }
  return found;
}

// The agent's own descriptors that are not close-on-exec, one line each with what it refers to;
// empty when there is none. What this test process holds too, the agent inherited from it.
std::string inheritableDescriptors(int pid) {
  std::set<std::string> inherited;
  for (const auto& [fd, target] : descriptorsOf("self")) inherited.insert(target);
  std::string found;
  for (const auto& [fd, target] : descriptorsOf(std::to_string(pid))) {
    if (fd <= 2 || inherited.count(target)) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    std::string word;
    unsigned long flags = 0;
    while (info >> word)
      if (word == "flags:" && info >> std::oct >> flags) break;
    if (info && (flags & O_CLOEXEC) == 0) found += std::to_string(fd) + " -> " + target + "\n";
  }
  return found;
}

// The agent's descriptors pass to no program it starts: its listeners, a caller's connection, a
// target's socket and a job's connection to the API server, all open at once, are close-on-exec.
TEST(AgentDescriptors, EveryDescriptorOfTheAgentIsCloseOnExec) {
  FakeApiServer api;
  api.setStream({.holdOpen = true});
  TestServer target([](const RecordedRequest&) {
    Reply held;
    held.steps = {Step::hold()};
    return held;
  });
  const auto port = freePort();
  ChildProcess agent({TAVRIN_AGENT_BINARY, "--port", std::to_string(port), "--api-server", api.url()});
  ASSERT_TRUE(waitUntilListening(agent, port, 10s)) << agent.stdoutText() << agent.stderrText();

  const auto job = rawExchange("127.0.0.1", port,
                               "POST /run/job-1 HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer tok-1\r\n"
                               "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(job.status, 200);
  ASSERT_TRUE(api.waitForStreamRequests(1, 10s)) << agent.stdoutText();
  RawConnection caller("127.0.0.1", port);
  const std::string body = R"({"url":")" + target.url() + R"(/held","method":"GET"})";
  ASSERT_TRUE(
      caller.send("POST /execute-request HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
  ASSERT_TRUE(target.waitForRequests(1, 10s)) << agent.stdoutText();

  EXPECT_EQ(inheritableDescriptors(agent.pid()), "");
  target.release();
  api.releaseStreams();
}

}  // namespace
}  // namespace tavrin::testing
