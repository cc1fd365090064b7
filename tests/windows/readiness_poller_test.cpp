// The readiness poller that watches curl's sockets on Windows, on real loopback sockets: each
// wait ends once, on the loop that started it, for readiness, a failed connect, a cancel or a
// socket closed behind its back.
#include "net/windows/readiness_poller.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "platform/descriptors.hpp"

namespace tavrin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

// Long enough for a loaded machine under wine; a wait that works ends in milliseconds.
constexpr auto kPatience = 20s;

// Two connected loopback sockets, closed at the end of the case unless released.
struct SocketPair {
  SocketPair() {
    int ends[2] = {-1, -1};
    if (!platform::makeSocketPair(ends)) throw std::runtime_error("no socket pair");
    ours = static_cast<SOCKET>(ends[0]);
    peer = static_cast<SOCKET>(ends[1]);
  }
  ~SocketPair() {
    if (ours != INVALID_SOCKET) ::closesocket(ours);
    if (peer != INVALID_SOCKET) ::closesocket(peer);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void peerSends() const { ASSERT_EQ(::send(peer, "x", 1, 0), 1); }
  SOCKET ours = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
};

// What one wait's handler saw, each time it ran.
struct Outcome {
  bool waitForEnd() {
    std::unique_lock lock(mutex);
    return ended.wait_for(lock, kPatience, [this] { return runs > 0; });
  }
  std::mutex mutex;
  std::condition_variable ended;
  int runs = 0;
  error_code ec;
  std::thread::id thread;
};

// A loop on a thread of its own, as the engine's loops are.
class ReadinessPollerTest : public ::testing::Test {
 protected:
  ReadinessPollerTest() : work_(asio::make_work_guard(loop_)), loopThread_([this] { loop_.run(); }) {}
  ~ReadinessPollerTest() override {
    work_.reset();
    loop_.stop();
    loopThread_.join();
  }
  void SetUp() override { ASSERT_EQ(startReadinessPoller(), ""); }

  std::shared_ptr<Outcome> await(SOCKET s, SocketReadiness readiness, const void* owner) {
    auto outcome = std::make_shared<Outcome>();
    awaitReadiness(s, readiness, owner, loop_.get_executor(), [outcome](error_code ec) {
      const std::lock_guard lock(outcome->mutex);
      ++outcome->runs;
      outcome->ec = ec;
      outcome->thread = std::this_thread::get_id();
      outcome->ended.notify_all();
    });
    return outcome;
  }

  // Returns once the loop has run everything posted to it before this call.
  void drainLoop() {
    std::promise<void> reached;
    asio::post(loop_, [&reached] { reached.set_value(); });
    ASSERT_EQ(reached.get_future().wait_for(kPatience), std::future_status::ready);
  }

  // The wait ended once, on the loop, with `expected`.
  void expectEndedOnce(Outcome& outcome, error_code expected) {
    ASSERT_TRUE(outcome.waitForEnd());
    drainLoop();
    const std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.runs, 1);
    EXPECT_EQ(outcome.ec, expected) << outcome.ec.message();
    EXPECT_EQ(outcome.thread, loopThread_.get_id());
  }

  asio::io_context loop_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread loopThread_;
};

TEST_F(ReadinessPollerTest, EndsWhenTheSocketIsReady) {
  struct Case {
    const char* name;
    SocketReadiness readiness;
    bool peerWrites;
  };
  for (const auto& c : std::vector<Case>{{"read after the peer writes", SocketReadiness::Read, true},
                                         {"write on a connected socket", SocketReadiness::Write, false}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    const int owner = 0;
    auto outcome = await(pair.ours, c.readiness, &owner);
    if (c.peerWrites) pair.peerSends();
    expectEndedOnce(*outcome, {});
  }
}

// Windows reports a refused connect in select()'s except set only: the write wait must end there
// too, or a refused server would look like a time-out.
TEST_F(ReadinessPollerTest, RefusedConnectEndsTheWriteWait) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  const auto listener = static_cast<SOCKET>(platform::openSocket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::closesocket(listener);  // the port is now closed

  const auto client = static_cast<SOCKET>(platform::openSocket(AF_INET, SOCK_STREAM, 0));
  u_long nonBlocking = 1;
  ASSERT_EQ(::ioctlsocket(client, FIONBIO, &nonBlocking), 0);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
  ASSERT_TRUE(connected == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK);
  const int owner = 0;
  auto outcome = await(client, SocketReadiness::Write, &owner);
  expectEndedOnce(*outcome, {});

  int error = 0;
  int errorSize = sizeof(error);
  ASSERT_EQ(::getsockopt(client, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &errorSize), 0);
  EXPECT_EQ(error, WSAECONNREFUSED);
  ::closesocket(client);
}

// A cancel ends its owner's waits only, each once with operation_aborted; another owner's wait
// on a socket still goes on to end on readiness.
TEST_F(ReadinessPollerTest, CancelEndsOnlyItsOwnersWaits) {
  SocketPair cancelled;
  SocketPair kept;
  const int owner = 0;
  const int other = 0;
  auto read = await(cancelled.ours, SocketReadiness::Read, &owner);
  auto write = await(cancelled.peer, SocketReadiness::Write, &owner);
  auto survivor = await(kept.ours, SocketReadiness::Read, &other);
  cancelReadinessWaits(&owner);
  expectEndedOnce(*read, asio::error::operation_aborted);
  expectEndedOnce(*write, asio::error::operation_aborted);

  kept.peerSends();
  expectEndedOnce(*survivor, {});
}

// A ready socket's wait cancelled at once: the poller and the cancel race for it, and whichever
// wins, the handler runs once.
TEST_F(ReadinessPollerTest, WaitReadyAndCancelledAtOnceEndsOnce) {
  SocketPair pair;
  pair.peerSends();
  for (int round = 0; round < 200; ++round) {
    const int owner = 0;
    auto outcome = await(pair.ours, SocketReadiness::Read, &owner);
    if (round % 2) std::this_thread::yield();
    cancelReadinessWaits(&owner);
    drainLoop();
    const std::lock_guard lock(outcome->mutex);
    ASSERT_EQ(outcome->runs, 1) << "round " << round;
    ASSERT_TRUE(!outcome->ec || outcome->ec == asio::error::operation_aborted) << outcome->ec.message();
  }
}

// curl may close a socket before it stops the wait on it. That wait ends with an error, and the
// poller keeps serving the others instead of failing every select() call from then on.
TEST_F(ReadinessPollerTest, SocketClosedBehindItsBackEndsWithAnError) {
  SocketPair closed;
  SocketPair alive;
  const int owner = 0;
  auto stale = await(closed.ours, SocketReadiness::Read, &owner);
  ::closesocket(closed.ours);
  closed.ours = INVALID_SOCKET;

  auto later = await(alive.ours, SocketReadiness::Read, &owner);
  ASSERT_TRUE(stale->waitForEnd());
  {
    const std::lock_guard lock(stale->mutex);
    EXPECT_TRUE(stale->ec && stale->ec != asio::error::operation_aborted) << stale->ec.message();
  }
  alive.peerSends();
  expectEndedOnce(*later, {});
}

// The engine stops a watch, then curl closes its socket, while the poller may still hold that
// socket in a select() call. No other wait may end for that: a socket whose wait is gone
// explains the failed call, and the call is made again without it.
TEST_F(ReadinessPollerTest, ClosingASocketAfterItsCancelLeavesOtherWaitsAlone) {
  SocketPair alive;
  const int other = 0;
  auto survivor = await(alive.ours, SocketReadiness::Read, &other);
  for (int round = 0; round < 50; ++round) {
    SocketPair closed;
    const int owner = 0;
    auto cancelled = await(closed.ours, SocketReadiness::Read, &owner);
    std::this_thread::sleep_for(1ms);  // the poller's select() takes the socket in
    cancelReadinessWaits(&owner);
    ::closesocket(closed.ours);
    closed.ours = INVALID_SOCKET;
    expectEndedOnce(*cancelled, asio::error::operation_aborted);
  }
  std::this_thread::sleep_for(50ms);
  {
    const std::lock_guard lock(survivor->mutex);
    ASSERT_EQ(survivor->runs, 0) << survivor->ec.message();
  }
  alive.peerSends();
  expectEndedOnce(*survivor, {});
}

// Far more sockets than Windows' fd_set declares (64), half of them silent: every wait on a
// socket whose peer wrote ends, however many silent ones come before it, and the silent ones
// still wait until they are cancelled.
TEST_F(ReadinessPollerTest, ServesAThousandSocketsAtOnce) {
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<std::shared_ptr<Outcome>> outcomes;
  const int speaking = 0;
  const int silent = 0;
  for (int i = 0; i < 1000; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    outcomes.push_back(await(pairs.back()->ours, SocketReadiness::Read, i % 2 ? &silent : &speaking));
  }
  for (std::size_t i = 0; i < pairs.size(); i += 2) pairs[i]->peerSends();
  for (std::size_t i = 0; i < pairs.size(); i += 2) ASSERT_NO_FATAL_FAILURE(expectEndedOnce(*outcomes[i], {}));
  cancelReadinessWaits(&silent);
  for (std::size_t i = 1; i < pairs.size(); i += 2) expectEndedOnce(*outcomes[i], asio::error::operation_aborted);
}

}  // namespace
}  // namespace tavrin::net
