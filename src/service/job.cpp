// The job task: reads the job's stream of request descriptions from the API server and starts
// one request task per description as soon as it has arrived in full.
#include <variant>

#include "net/client.hpp"
#include "net/url_rules.hpp"
#include "relay_models/json.hpp"
#include "service/api_server_url.hpp"
#include "service/svc.hpp"

namespace tavrin::service {

namespace asio = boost::asio;

namespace {

using utils::error;
using utils::integer;
using utils::text;

struct StreamEnded {};
struct StreamFailed {
  std::string error;
};
using StreamItem = std::variant<relay::APIRequest, StreamEnded, StreamFailed>;

// Decodes the values of an answer body as its parts arrive.
class RequestStreamReader {
 public:
  explicit RequestStreamReader(net::Reply& reply) : reply_(reply) {}

  // Waits for the next whole value, the clean end of the body, or a failure.
  asio::awaitable<StreamItem> next() {
    for (;;) {
      auto taken = decoder_.next();
      if (taken.status == relay::APIRequestStream::Status::Value) co_return std::move(taken.value);
      if (taken.status == relay::APIRequestStream::Status::Error) co_return StreamFailed{taken.error.message};
      if (ended_) co_return StreamEnded{};

      auto part = co_await reply_.readSome();
      if (!part) co_return StreamFailed{part.error().message};
      if (part->empty()) {
        ended_ = true;
        if (decoder_.finishClean()) co_return StreamEnded{};
        // A value cut off: the decoder reports it on the next turn.
        continue;
      }
      decoder_.feed(part.value());
    }
  }

 private:
  net::Reply& reply_;
  relay::APIRequestStream decoder_;
  bool ended_ = false;
};

}  // namespace

asio::awaitable<void> Svc::ProcessJob(utils::Context ctx, ClientReq req) const {
  const auto log = logger_.with({text("job ID", req.JobID)});

  auto url = requestStreamUrl(settings_.apiServerBaseURL, req.JobID);
  log.info("connecting to api-server to get requests", {text("api-server URL", net::redactUrl(url))});

  auto request = net::makeRequest("GET", std::move(url));
  if (!request) {
    log.error("failed to create request for job", {error(request.error().message)});
    co_return;
  }
  request->setHeader("Authorization", req.Token);

  auto reply = co_await here().apiClient->send(std::move(request.value()), ctx);
  if (!reply) {
    log.error("error connecting to api server to get requests", {error(reply.error().message)});
    co_return;
  }

  if (reply->status() != 200) {
    auto body = co_await reply->readAll();
    if (!body) {
      log.error("failed to read response body", {error(body.error().message)});
    } else {
      log.error("unexpected status from API server on connect",
                {integer("status", reply->status()), text("body", body.value())});
    }
    co_return;
  }

  RequestStreamReader stream(reply.value());
  for (;;) {
    if (ctx.cancelled()) {
      log.warn("context cancelled \u2013 closing stream and stopping job.");
      co_return;
    }
    auto item = co_await stream.next();
    if (std::holds_alternative<StreamEnded>(item)) {
      log.info("request stream closed by server, job finished.");
      co_return;
    }
    if (auto* failed = std::get_if<StreamFailed>(&item)) {
      log.error("failed to decode task from stream", {error(failed->error)});
      co_return;
    }
    startTask(ctx, log, req, std::move(std::get<relay::APIRequest>(item)));
  }
}

}  // namespace tavrin::service
