#include "support/fake_api_server.hpp"

#include <map>
#include <mutex>

#include "request_log.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing {

namespace {

constexpr std::string_view kStreamPrefix = "/atg/requests/";
constexpr std::string_view kPostPrefix = "/atg/response/";

// A 200 stream as steps: chunked head and body, the pieces, then the end (or a cut, or a hold).
Reply streamReply(const StreamScript& script) {
  if (script.status != 200) return Reply::json(script.status, script.body);
  Reply reply;
  reply.keepAlive = true;
  reply.steps.push_back(
      Step::write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  chunkOf(script.body)));
  for (const StreamPiece& piece : script.pieces) {
    if (piece.delayBefore.count() > 0) reply.steps.push_back(Step::pause(piece.delayBefore));
    reply.steps.push_back(Step::write(chunkOf(piece.data)));
  }
  if (script.cutOff) {
    reply.steps.push_back(Step::close());
    return reply;
  }
  if (script.holdOpen) reply.steps.push_back(Step::hold());
  reply.steps.push_back(Step::write("0\r\n\r\n"));
  return reply;
}

}  // namespace

struct FakeApiServer::Impl {
  explicit Impl(const FakeApiOptions& options)
      : server([this](const RecordedRequest& r) { return answer(r); },
               {.tls = options.tls ? Tls::Leaf : Tls::None, .threads = options.threads, .record = false}) {}

  Reply answer(const RecordedRequest& r) {
    const std::string_view target = r.target;
    if (r.method == "GET" && target.starts_with(kStreamPrefix)) {
      const std::string job(target.substr(kStreamPrefix.size()));
      StreamScript script;
      {
        std::lock_guard lock(mu);
        auto it = jobStreams.find(job);
        script = it != jobStreams.end() ? it->second : defaultStream;
      }
      streams.add(RecordedRequest(r));
      return streamReply(script);
    }
    if (r.method == "POST" && target.starts_with(kPostPrefix)) {
      Reply reply;
      {
        std::lock_guard lock(mu);
        reply.status = postStatus;
        reply.headDelay = postDelay;
      }
      postLog.add(RecordedRequest(r));
      return reply;
    }
    return Reply::text(404, "not found");
  }

  std::mutex mu;  // guards the scripts below
  StreamScript defaultStream;
  std::map<std::string, StreamScript> jobStreams;
  int postStatus = 200;
  std::chrono::milliseconds postDelay{0};
  detail::RequestLog streams;
  detail::RequestLog postLog;
  TestServer server;  // last: stopped first, while the state above is still there
};

FakeApiServer::FakeApiServer(FakeApiOptions options) : impl_(std::make_unique<Impl>(options)) {}
FakeApiServer::~FakeApiServer() = default;

std::uint16_t FakeApiServer::port() const { return impl_->server.port(); }
std::string FakeApiServer::url() const { return impl_->server.url(); }

void FakeApiServer::setStream(StreamScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->defaultStream = std::move(script);
}

void FakeApiServer::setStream(const std::string& jobSegment, StreamScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->jobStreams[jobSegment] = std::move(script);
}

void FakeApiServer::setPostStatus(int status) {
  std::lock_guard lock(impl_->mu);
  impl_->postStatus = status;
}

void FakeApiServer::setPostDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->postDelay = delay;
}

void FakeApiServer::releaseStreams() { impl_->server.release(); }

std::vector<RecordedRequest> FakeApiServer::streamRequests() const { return impl_->streams.all(); }
std::vector<RecordedRequest> FakeApiServer::posts() const { return impl_->postLog.all(); }
std::size_t FakeApiServer::postCount() const { return impl_->postLog.count(); }

bool FakeApiServer::waitForStreamRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->streams.waitFor(n, timeout);
}

bool FakeApiServer::waitForPosts(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->postLog.waitFor(n, timeout);
}

}  // namespace tavrin::testing
