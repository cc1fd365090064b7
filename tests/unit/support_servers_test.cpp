// The scripted test server, seen through the raw client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/gzip.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using namespace tavrin::testing;

namespace {

// The extra text must consist of whole header lines, each with its own CRLF, because the blank
// line that ends the head follows right after it.
std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

// Uses a connection of its own, apart from any RawConnection a test holds; the recording test
// counts on that when it compares connections.
RawResponse fetch(const TestServer& server, const std::string& request, RawOptions options = {}) {
  return rawExchange("127.0.0.1", server.port(), request, options);
}

struct ShapeCase {
  const char* name;
  Reply reply;
  // The status of the final response, after any interim ones.
  int status;
  HeaderList expectedHeaders;  // in order, as they must appear
  std::string body;
};

// The framing decides which header is added behind the scripted ones: Content-Length by default,
// Transfer-Encoding for chunked, Connection: close for a body that ends with the connection, and
// none for Framing::None. The full header list is compared, so an extra header from the server
// fails the test as well.
TEST(TestServerReplies, ShapesArriveAsScripted) {
  Reply cookies = Reply::text(200, "hi");
  cookies.headers.push_back({"Set-Cookie", "a=1"});
  cookies.headers.push_back({"Set-Cookie", "b=2"});
  Reply chunked = Reply::text(201, "hello world");
  chunked.framing = Framing::Chunked;
  chunked.trickleBytes = 4;
  Reply untilClose = Reply::text(200, "to the end");
  untilClose.framing = Framing::UntilClose;
  Reply interim = Reply::text(200, "after");
  interim.interim = {100, 103};
  Reply noBody;
  noBody.status = 204;
  noBody.framing = Framing::None;
  Reply custom = Reply::text(299, "x");
  custom.reason = "Fine Anyway";

  // clang-format off
  const ShapeCase cases[] = {
      {"repeated names", cookies, 200,
       {{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}, {"Content-Length", "2"}}, "hi"},
      {"chunked trickle", chunked, 201, {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}},
       "hello world"},
      {"until close", untilClose, 200, {{"Content-Type", "text/plain"}, {"Connection", "close"}}, "to the end"},
      {"redirect", Reply::redirect(302, "/next"), 302, {{"Location", "/next"}, {"Content-Length", "0"}}, ""},
      {"no body", noBody, 204, {}, ""},
      {"custom reason", custom, 299, {{"Content-Type", "text/plain"}, {"Content-Length", "1"}}, "x"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to the current row, which is fine because the server is destroyed at the
    // end of each round, before the table is.
    TestServer server([&](const RecordedRequest&) { return c.reply; });
    RawConnection conn("127.0.0.1", server.port());
    ASSERT_TRUE(conn.send(get("/")));
    // Responses in the 1xx range are read past, so that the checks below see the final one. An
    // incomplete response also ends the loop and is then reported by the assertion.
    RawResponse r = conn.readResponse();
    while (r.complete && r.status >= 100 && r.status < 200) r = conn.readResponse();
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.headers, c.expectedHeaders);
    EXPECT_EQ(r.body, c.body);
  }
}

// The raw client returns each interim answer as a response of its own, so three reads are needed
// for one request, in the scripted order.
TEST(TestServerReplies, InterimAnswersComeFirst) {
  Reply reply = Reply::text(200, "done");
  reply.interim = {100, 103};
  TestServer server([&](const RecordedRequest&) { return reply; });
  RawConnection conn("127.0.0.1", server.port());
  conn.send(get("/"));
  EXPECT_EQ(conn.readResponse().status, 100);
  EXPECT_EQ(conn.readResponse().status, 103);
  RawResponse final = conn.readResponse();
  EXPECT_EQ(final.status, 200);
  EXPECT_EQ(final.body, "done");
}

// Every target but /good gets the damaged body. Both answers announce gzip, so the client can only
// find the damage by inflating, and the raw client hands the packed bytes over untouched.
TEST(TestServerReplies, GzipBodiesInflateOrFail) {
  TestServer server([](const RecordedRequest& r) {
    return r.target == "/good" ? Reply::gzipped("plain text, packed") : Reply::corruptGzip();
  });
  RawResponse good = fetch(server, get("/good"));
  EXPECT_EQ(good.header("Content-Encoding"), "gzip");
  EXPECT_EQ(gzipDecompress(good.body), "plain text, packed");
  RawResponse bad = fetch(server, get("/bad"));
  EXPECT_EQ(bad.header("Content-Encoding"), "gzip");
  EXPECT_THROW(gzipDecompress(bad.body), std::runtime_error);
}

TEST(TestServerReplies, HeadAnswersCarryNoBody) {
  TestServer server([](const RecordedRequest&) { return Reply::text(200, "twelve bytes"); });
  RawConnection conn("127.0.0.1", server.port());
  conn.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\n");
  // The client has to be told that this answers a HEAD request; otherwise it would wait for the
  // twelve bytes that the header announces. Had the server sent them after all, they would be
  // taken for the start of the next response.
  RawResponse head = conn.readResponse({.headRequest = true});
  EXPECT_EQ(head.header("Content-Length"), "12");
  EXPECT_EQ(head.body, "");
  conn.send(get("/"));  // the connection is still in step
  EXPECT_EQ(conn.readResponse().body, "twelve bytes");
}

TEST(TestServerReplies, OversizedHeadIsSentWhole) {
  TestServer server([](const RecordedRequest&) { return Reply::oversizedHead(11u << 20); });
  // The head is at least 11 MiB, that is 11534336 bytes, hence the longer timeout.
  RawResponse r = fetch(server, get("/"), {.timeout = 20s});
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_GE(r.raw.size(), 11u << 20);
}

TEST(TestServerReplies, RawBytesGoOutUnchanged) {
  // The uneven spaces around the value of X-Odd would be lost if the server parsed the reply and
  // wrote it anew, so they show that the bytes go out as given.
  const std::string bytes = "HTTP/1.1 200 OK\r\nX-Odd:  spaced \r\nContent-Length: 3\r\n\r\nabc";
  TestServer server([&](const RecordedRequest&) { return Reply::raw(bytes); });
  RawConnection conn("127.0.0.1", server.port());
  conn.send(get("/"));
  EXPECT_EQ(conn.readUntilClose(5s), bytes);
}

// Names keep their case, order and repetitions, and the target keeps its percent escapes, while
// the lookup through values ignores case. A chunked body is recorded decoded: the chunks of 3 and
// 2 bytes come out as abcde.
TEST(TestServerRecording, KeepsRequestsAsReceived) {
  TestServer server;
  const std::string head =
      "POST /a%20b?x=%3F HTTP/1.1\r\nHost: t\r\nx-lower: 1\r\nX-UPPER: 2\r\nx-lower: 3\r\n"
      "Content-Length: 5\r\n\r\n";
  RawConnection conn("127.0.0.1", server.port());
  conn.send(head + "hello");
  ASSERT_EQ(conn.readResponse().status, 200);
  conn.send("PUT /chunked HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_EQ(conn.readResponse().status, 200);
  // The third request travels on a second connection, which gives the two connections and three
  // requests counted below.
  EXPECT_EQ(fetch(server, get("/other")).status, 200);

  ASSERT_TRUE(server.waitForRequests(3, 5s));
  // A local copy of the record, which the reference below points into.
  const auto requests = server.requests();
  const RecordedRequest& post = requests.at(0);
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/a%20b?x=%3F");
  const HeaderList expected = {
      {"Host", "t"}, {"x-lower", "1"}, {"X-UPPER", "2"}, {"x-lower", "3"}, {"Content-Length", "5"}};
  EXPECT_EQ(post.headers, expected);
  EXPECT_EQ(post.values("X-Lower"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(post.rawHead, head);
  EXPECT_EQ(post.body, "hello");
  EXPECT_EQ(requests.at(1).body, "abcde");
  EXPECT_EQ(requests.at(1).connection, post.connection);
  EXPECT_NE(requests.at(2).connection, post.connection);
  EXPECT_EQ(server.connectionCount(), 2u);
  EXPECT_EQ(server.requestCount(), 3u);
}

// An exception in the handler becomes a 500 with its message in the body. The connection stays
// open and in step, so the next request on it is answered normally.
TEST(TestServerRecording, ThrowingHandlerAnswers500AndServesOn) {
  TestServer server([](const RecordedRequest& r) -> Reply {
    if (r.target == "/throw") throw std::runtime_error("boom");
    return Reply::text(200, "fine");
  });
  RawConnection conn("127.0.0.1", server.port());
  conn.send(get("/throw"));
  RawResponse failed = conn.readResponse();
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.find("boom"), std::string::npos);
  conn.send(get("/next"));
  EXPECT_EQ(conn.readResponse().body, "fine");
}

// No request is ever sent, so the wait must return false by itself instead of blocking.
TEST(TestServerRecording, WaitGivesUpAfterTheTimeout) {
  TestServer server;
  EXPECT_FALSE(server.waitForRequests(1, 50ms));
}

TEST(TestServerFaults, ResetsAndStallsReachTheClient) {
  Reply resetBefore;
  resetBefore.fault = Fault::ResetBeforeHead;
  Reply resetMid = Reply::text(200, std::string(1000, 'x'));
  resetMid.fault = Fault::ResetMidBody;
  TestServer server([&](const RecordedRequest& r) { return r.target == "/before" ? resetBefore : resetMid; });

  // Status 0 stands for a response whose head never arrived.
  RawResponse before = fetch(server, get("/before"));
  EXPECT_EQ(before.status, 0);
  EXPECT_TRUE(before.closed);

  // The head came through, so the status is known, but the connection broke before the announced
  // 1000 bytes were there. Only the complete flag tells this from a good answer.
  RawResponse mid = fetch(server, get("/mid"));
  EXPECT_EQ(mid.status, 200);
  EXPECT_FALSE(mid.complete);
  EXPECT_TRUE(mid.closed);
  EXPECT_NE(mid.raw.find("Content-Length: 1000"), std::string::npos);
}

TEST(TestServerFaults, StalledBodiesFlowAfterRelease) {
  Reply reply = Reply::text(200, "the body");
  reply.fault = Fault::StallAfterHead;
  // Closing after the answer is what lets readUntilClose below finish without running into its
  // timeout.
  reply.close = true;
  TestServer server([&](const RecordedRequest&) { return reply; }, {.threads = 2});
  std::vector<std::unique_ptr<RawConnection>> held;
  // Three answers are held while the server is given two threads. The third head can only arrive
  // if a held answer does not occupy a thread.
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>("127.0.0.1", server.port()));
    held.back()->send(get("/"));
  }
  for (auto& conn : held) {
    RawResponse stalled = conn->readResponse({.timeout = 200ms});
    EXPECT_FALSE(stalled.complete);
    // The head must be there although the body of 8 bytes is not; this separates a stalled body
    // from a server that has not answered.
    EXPECT_NE(stalled.raw.find("Content-Length: 8"), std::string::npos);
  }
  server.release();
  // The heads were consumed by the timed-out reads above, so only the body is left on each
  // connection.
  for (auto& conn : held) EXPECT_EQ(conn->readUntilClose(5s), "the body");
  EXPECT_EQ(fetch(server, get("/")).body, "the body");  // later answers pass at once
}

TEST(TestServerFaults, HeadDelayHoldsTheAnswer) {
  Reply reply = Reply::text(200, "late");
  reply.headDelay = 300ms;
  TestServer server([&](const RecordedRequest&) { return reply; });
  RawConnection conn("127.0.0.1", server.port());
  conn.send(get("/"));
  // A read that gives up must leave the connection usable: 50 ms is well short of the 300 ms
  // delay, and the second read then gets the same answer whole.
  EXPECT_FALSE(conn.readResponse({.timeout = 50ms}).complete);
  EXPECT_EQ(conn.readResponse({.timeout = 5s}).body, "late");
}

// Switching off the record drops the stored requests but not the count: three on the first
// connection and one on the second make 4, while the list stays empty.
TEST(TestServerFixed, AnswersEveryRequestAlike) {
  auto server = TestServer::fixed(Reply::text(200, "same"), {.threads = 2, .record = false});
  RawConnection conn("127.0.0.1", server->port());
  for (int i = 0; i < 3; ++i) {
    conn.send(get("/x"));
    EXPECT_EQ(conn.readResponse().body, "same");
  }
  RawConnection closing("127.0.0.1", server->port());
  // A client that asks for the close gets it confirmed in the header, and the server then really
  // closes.
  closing.send(get("/x", "Connection: close\r\n"));
  EXPECT_EQ(closing.readResponse().header("Connection"), "close");
  EXPECT_TRUE(closing.waitForClose(5s));
  EXPECT_EQ(server->requestCount(), 4u);
  EXPECT_TRUE(server->requests().empty());
}

TEST(TestServerLifetime, StopsWithOpenConnectionsAndHeldAnswers) {
  Reply held = Reply::text(200, "never");
  held.fault = Fault::StallMidBody;
  {
    TestServer server([&](const RecordedRequest&) { return held; }, {.threads = 2});
    RawConnection a("127.0.0.1", server.port());
    RawConnection idle("127.0.0.1", server.port());
    a.send(get("/"));
    // Without this wait the scope could end before the request has arrived, and there would be no
    // held answer to stop with.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
  }  // the destructor must not hang or leak
}

}  // namespace
