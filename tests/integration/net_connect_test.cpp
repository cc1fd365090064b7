// Reaching a target: the head limit, the TLS handshake limit, and names with several addresses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net_harness.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

// A listener that never accepts. With room in its queue, connections succeed and then hear
// nothing; with a full queue (`fill`), a further attempt gets no answer at all (its SYN is
// dropped) until the attempt gives up.
class SilentListener {
 public:
  SilentListener(const char* address, std::uint16_t port, bool fill = true) {
    listener_ = bindTo(address, port);
    ::listen(listener_, fill ? 0 : 16);
    for (int i = 0; fill && i < 3; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in to = addressOf(address, port);
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      fillers_.push_back(fd);
    }
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  bool ok() const { return listener_ >= 0; }

 private:
  static sockaddr_in addressOf(const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
  }
  static int bindTo(const char* address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = addressOf(address, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  int listener_ = -1;

 public:
  std::uint16_t port() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
  }

 private:
  std::vector<int> fillers_;
};

TEST(TargetHead, HeadsUpToTenMebibytesAreRead) {
  TestServer server([](const RecordedRequest& r) {
    if (r.target == "/big") return Reply::oversizedHead(9u << 20);
    return Reply::oversizedHead(10u << 20);
  });
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 20s});
  auto big = h.run(fetch(client, request("GET", server.url() + "/big")));
  EXPECT_EQ(big.error, "");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.headers["X-Filler"].at(0).size(), 9u << 20);
  auto over = h.run(fetch(client, request("GET", server.url() + "/over")));
  EXPECT_EQ(over.error, "Get \"" + server.url() + "/over\": server response headers exceeded 10485760 bytes; aborted");
}

TEST(TargetTls, HandshakeHasItsOwnTenSecondLimit) {
  SilentListener mute("127.0.0.1", 0, false);  // the connection succeeds; TLS never answers
  const std::string url = "https://127.0.0.1:" + std::to_string(mute.port()) + "/";
  Harness h;
  net::TargetClient client(h.engine(), {.limit = 30s, .checkCertificates = false});
  const auto started = std::chrono::steady_clock::now();
  auto out = h.run(fetch(client, request("GET", url)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(out.error, "Get \"" + url + "\": net/http: TLS handshake timeout");
  EXPECT_GE(took, 9s);
}

TEST(TargetAddresses, ASilentAddressGivesWayToTheNextOne) {
  TestServer server([](const RecordedRequest&) { return Reply::text(200, "second"); });
  const auto port = std::to_string(server.port());
  SilentListener silent("127.0.0.2", server.port());
  if (!silent.ok()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  Harness h;
  h.engine().setResolveOverrides({"dual.test:" + port + ":127.0.0.2,127.0.0.1"});
  net::TargetClient client(h.engine(), {.limit = 5s});
  auto out = h.run(fetch(client, request("GET", "http://dual.test:" + port + "/x")));
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.body, "second");
  EXPECT_EQ(server.requests().at(0).header("Host"), "dual.test:" + port);
}

TEST(TargetAddresses, ARefusedConnectionIsADialErrorNamingTheFirstAddress) {
  const auto port = std::to_string(testing::freePort());
  Harness h;
  h.engine().setResolveOverrides({"gone.test:" + port + ":127.0.0.1,127.0.0.3"});
  net::TargetClient client(h.engine(), {.limit = 5s});
  const std::string want = ": dial tcp 127.0.0.1:" + port + ": connect: connection refused";
  for (const std::string& url :
       {"http://gone.test:" + port + "/", "http://127.0.0.1:" + port + "/", "https://127.0.0.1:" + port + "/"}) {
    auto out = h.run(fetch(client, request("GET", url)));
    EXPECT_EQ(out.error, "Get \"" + url + "\"" + want);
  }
}

// Out of descriptors, an exchange fails with what happened rather than looking like an
// unreachable target, over one address, a race of two and TLS alike; once descriptors are back
// the same client works.
TEST(TargetAddresses, NoDescriptorLeftIsTooManyOpenFilesNotAConnectionFailure) {
  if (const auto why = testing::DescriptorsExhausted::unavailable(); !why.empty()) GTEST_SKIP() << why;
  TestServer server([](const RecordedRequest&) { return Reply::text(200, "fine"); });
  const auto port = std::to_string(server.port());
  Harness h;
  h.engine().setResolveOverrides({"pair.test:" + port + ":127.0.0.1,127.0.0.2"});
  net::TargetClient client(h.engine(), {.limit = 5s});
  const auto idle = testing::openDescriptorCount();
  ASSERT_EQ(h.run(fetch(client, request("GET", server.url() + "/before"))).body, "fine");
  // The server closes its side of that connection on its own thread: a descriptor it freed
  // after the table was filled would let the next socket() succeed.
  testing::eventually([idle] { return testing::openDescriptorCount() <= idle; }, 2s);

  const std::string want = ": dial tcp 127.0.0.1:" + port + ": socket: too many open files";
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/", "http://pair.test:" + port + "/", "https://127.0.0.1:" + port + "/"}) {
    SCOPED_TRACE(url);
    Outcome out;
    {
      testing::DescriptorsExhausted none;
      out = h.run(fetch(client, request("GET", url)));
    }
    EXPECT_EQ(out.error, "Get \"" + url + "\"" + want);
  }
  EXPECT_EQ(h.run(fetch(client, request("GET", server.url() + "/after"))).body, "fine");
}

}  // namespace
}  // namespace tavrin::nettest
