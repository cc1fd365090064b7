#pragma once
// FakeApiServer: the API server of the job relay, on 127.0.0.1 (HTTP, or HTTPS with the test CA).
//
//   FakeApiServer api;                                 // or FakeApiServer api({.tls = true});
//   api.setStream({.pieces = {{R"({"req_id":"1","url":"...","method":"GET"})" "\n"},
//                             {R"({"req_id":"2", ...})" "\n", 200ms}}});
//   ... set the agent's API server base URL to api.url() and start a job ...
//   ASSERT_TRUE(api.waitForPosts(2, 10s));
//   for (const RecordedRequest& post : api.posts()) {
//     post.target;                    // "/atg/response/<job>/<req>" exactly as received
//     post.header("Authorization");   // verbatim
//     post.body;                      // exact bytes
//   }
//   api.streamRequests()[0].target;   // "/atg/requests/job%20one"
//
// GET /atg/requests/<job> answers with the stream script set for that job (matched on the
// segment exactly as it appears in the target, still percent-encoded) or else the default one.
// A 200 stream is sent chunked: `body` first, then each piece after its delay; then the answer
// ends, is cut off (connection closed without the last chunk) or is held open until
// releaseStreams(). Any other status answers `body` with that status.
// POST /atg/response/<job>/<req> reads the body, records the request and answers the post
// status (200 unless set) after the post delay, with an empty body. Other paths get 404.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/http_message.hpp"

namespace tavrin::testing {

struct StreamPiece {
  std::string data{};
  std::chrono::milliseconds delayBefore{0};
};

struct StreamScript {
  int status = 200;
  std::string body{};                 // 200: sent at once; other statuses: the whole answer body
  std::vector<StreamPiece> pieces{};  // 200: sent after `body`, one chunk each
  bool cutOff = false;                // close the connection instead of ending the body
  bool holdOpen = false;              // keep the answer open until releaseStreams()
};

struct FakeApiOptions {
  bool tls = false;  // serve HTTPS with the leaf signed by the test CA
  int threads = 1;
};

class FakeApiServer {
 public:
  explicit FakeApiServer(FakeApiOptions options = {});
  ~FakeApiServer();
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // base URL without a trailing slash

  void setStream(StreamScript script);                                 // for every job
  void setStream(const std::string& jobSegment, StreamScript script);  // for one job
  void setPostStatus(int status);
  void setPostDelay(std::chrono::milliseconds delay);
  // Ends every stream held open (holdOpen), and lets later ones end at once.
  void releaseStreams();

  std::vector<RecordedRequest> streamRequests() const;
  std::vector<RecordedRequest> posts() const;
  std::size_t postCount() const;
  bool waitForStreamRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  bool waitForPosts(std::size_t n, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
