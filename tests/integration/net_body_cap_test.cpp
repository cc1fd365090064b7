// The target client's body cap: a body over it fails the reading with a clear error, whatever
// its framing, and a body at the cap, or any body without a cap, arrives whole.
#include <gtest/gtest.h>

#include "net_harness.hpp"
#include "support/test_server.hpp"

namespace tavrin::nettest {
namespace {

using testing::Framing;
using testing::RecordedRequest;
using testing::Reply;
using testing::TestServer;

constexpr std::uint64_t kCap = 64 << 10;

TEST(TargetBodyCap, RefusesBodiesOverTheCapWhateverTheirFraming) {
  struct Case {
    const char* name;
    std::size_t size;
    Framing framing;
    bool gzip;
    std::uint64_t cap;
    bool refused;
  };
  const Case cases[] = {
      {"declared length over the cap", kCap + 1, Framing::ContentLength, false, kCap, true},
      {"declared length at the cap", kCap, Framing::ContentLength, false, kCap, false},
      {"chunked over the cap", 3 * kCap, Framing::Chunked, false, kCap, true},
      {"chunked at the cap", kCap, Framing::Chunked, false, kCap, false},
      {"close-delimited over the cap", 2 * kCap, Framing::UntilClose, false, kCap, true},
      {"gzip small on the wire, over the cap once decoded", 8 * kCap, Framing::ContentLength, true, kCap, true},
      {"gzip at the cap once decoded", kCap, Framing::Chunked, true, kCap, false},
      {"no cap", 8 * kCap, Framing::Chunked, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const RecordedRequest&) {
      Reply reply = Reply::text(200, std::string(c.size, 'x'));
      reply.framing = c.framing;
      reply.gzip = c.gzip;
      reply.trickleBytes = 16 << 10;  // the body arrives in several reads
      return reply;
    });
    Harness h;
    net::TargetClient client(h.engine(), {.limit = 10s, .maxBody = c.cap});
    auto out = h.run(fetch(client, request("GET", server.url() + "/body")));
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.status, 200);
    if (c.refused) {
      EXPECT_EQ(out.bodyError, "response body exceeds 64 KiB");
    } else {
      EXPECT_EQ(out.bodyError, "");
      EXPECT_EQ(out.body.size(), c.size);
    }
  }
}

}  // namespace
}  // namespace tavrin::nettest
