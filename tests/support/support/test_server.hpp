#pragma once
// TestServer: a scripted HTTP/1.1 (or HTTPS) server on 127.0.0.1, on a port of its own.
//
//   using namespace tavrin::testing;
//   TestServer server([](const RecordedRequest& r) {
//     Reply reply = Reply::text(200, "hello");
//     reply.headers.push_back({"Set-Cookie", "a=1"});
//     reply.headers.push_back({"Set-Cookie", "b=2"});
//     return reply;
//   });
//   ... point a client at server.url() + "/path" ...
//   ASSERT_TRUE(server.waitForRequests(1, 5s));
//   EXPECT_EQ(server.requests()[0].header("User-Agent"), "...");
//
// The handler runs on the server's own thread (several threads when Options::threads > 1) and
// must not block: delays, stalls and faults are described by the Reply and carried out by the
// server. A Reply describes one answer; the common shapes have helpers (Reply::text,
// Reply::redirect, Reply::gzipped, ...), and Reply::steps gives byte-level control.
//
// A composed answer carries the scripted header lines in order, then the server's own:
// "Content-Encoding: gzip" (gzip), "Content-Length" or "Transfer-Encoding: chunked" (framing)
// and "Connection: close" when it will close (Reply::close, Framing::UntilClose, or the client
// asked) unless a Connection line was scripted. Connections are kept alive otherwise.
//
// HTTPS: TestServer server(handler, {.tls = Tls::Leaf}) serves the test certificate signed by
// the test CA (see certificates.hpp: trust TestCertificates::get().caFile). Tls::SelfSigned,
// Tls::Expired and Tls::OtherName serve certificates a verifying client must refuse; Tls::OtherCa
// serves one signed by a second CA (TestCertificates::otherCa). With clientCerts set, the server
// asks for a client certificate signed by the test CA, or requires one, and records the common
// name of the one it got (RecordedRequest::clientCertificate).
//
// The server starts listening in the constructor (backlog 4096) and the destructor stops it,
// closes every connection and joins its threads. Every member function is thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/http_message.hpp"

namespace tavrin::testing {

using std::chrono::milliseconds;

// One action of a scripted answer.
struct Step {
  enum class Kind { Write, Delay, Hold, Reset, Close };
  Kind kind = Kind::Write;
  std::string bytes;      // Write
  milliseconds delay{0};  // Delay

  static Step write(std::string bytes) { return {Kind::Write, std::move(bytes), {}}; }
  static Step pause(milliseconds d) { return {Kind::Delay, {}, d}; }
  // Waits until TestServer::release() is called (or the server stops).
  static Step hold() { return {Kind::Hold, {}, {}}; }
  // Aborts the connection: SO_LINGER 0 then close, so the peer sees a reset.
  static Step reset() { return {Kind::Reset, {}, {}}; }
  // Closes the connection normally (TLS close_notify, then FIN).
  static Step close() { return {Kind::Close, {}, {}}; }
};

enum class Framing {
  ContentLength,  // Content-Length: <size of the body as sent>
  Chunked,        // Transfer-Encoding: chunked (one chunk per trickle piece, else one chunk)
  UntilClose,     // no length; the body ends when the server closes the connection
  None,           // no length line at all and no body (for 204, 304 and the like)
};

enum class Fault {
  None,
  ResetBeforeHead,  // reset the connection instead of answering
  ResetMidBody,     // send the head and half the body, then reset
  StallAfterHead,   // send the head, then hold the body until release()
  StallMidBody,     // send the head and half the body, then hold the rest until release()
};

struct Reply {
  int status = 200;
  std::string reason{};  // empty: the standard phrase for the status
  HeaderList headers{};  // written in this order, names exactly as given
  std::string body{};
  Framing framing = Framing::ContentLength;
  bool gzip = false;             // gzip the body and add "Content-Encoding: gzip"
  std::vector<int> interim{};    // 1xx answers sent before the final one, e.g. {100, 103}
  milliseconds headDelay{0};     // wait this long before sending anything
  std::size_t trickleBytes = 0;  // > 0: send the body in pieces of this size ...
  milliseconds trickleDelay{0};  // ... with this pause before each piece
  Fault fault = Fault::None;
  bool close = false;  // add "Connection: close" and close after the answer

  // When not empty, these steps are carried out instead of everything above, and the
  // connection is closed after them unless keepAlive is set.
  std::vector<Step> steps{};
  bool keepAlive = false;

  static Reply text(int status, std::string body, std::string contentType = "text/plain");
  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
  static Reply gzipped(std::string body, std::string contentType = "text/plain");
  // Claims gzip but sends bytes that do not inflate.
  static Reply corruptGzip();
  // A head of at least `bytes` bytes (one long header line), then an empty body.
  static Reply oversizedHead(std::size_t bytes);
  // Writes exactly these bytes, then closes (or keeps the connection when keepAlive is true).
  static Reply raw(std::string bytes, bool keepAlive = false);
};

// The answer's bytes as the server would write them for a request of this method, as steps.
// Exposed for servers built on TestServer and for tests of the scripting itself.
std::vector<Step> replySteps(const Reply& reply, bool headRequest, bool clientWantsClose);
// One chunk of the chunked coding holding `data`; empty for empty data (which would end the body).
std::string chunkOf(std::string_view data);

enum class Tls { None, Leaf, SelfSigned, Expired, OtherName, OtherCa };
enum class ClientCerts { None, Ask, Require };

struct ServerOptions {
  Tls tls = Tls::None;
  int threads = 1;
  bool record = true;                           // false: keep counts only (benchmarks)
  std::string address = "127.0.0.1";            // or "::1"
  ClientCerts clientCerts = ClientCerts::None;  // over TLS
};

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // With no handler every request gets 200 "ok".
  explicit TestServer(Handler handler = {}, ServerOptions options = {});
  // Answers every request with the same bytes, worked out once: the cheapest server for
  // benchmarks. Honours the client's "Connection: close" and reply.close.
  static std::unique_ptr<TestServer> fixed(const Reply& reply, ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  std::string host() const;  // "127.0.0.1" or "[::1]"
  std::string url() const;   // "http://127.0.0.1:PORT" or "https://..." without a slash

  void setHandler(Handler handler);
  // Lets every held answer (Step::hold, Fault::Stall*) go on, and all later ones pass at once.
  void release();

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  std::size_t connectionCount() const;
  // True once at least n requests have arrived; false after the timeout.
  bool waitForRequests(std::size_t n, milliseconds timeout) const;

  struct Impl;

 private:
  struct FixedTag {};
  TestServer(FixedTag, const Reply& fixedReply, ServerOptions options);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
