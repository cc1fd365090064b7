#pragma once
// The engine's inside: the state of one transfer (one curl easy handle, one request and its
// answer) and the multi handle that drives all of them on one single-threaded loop. Included by
// src/net only.
#include "net/curl_on_demand.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/client.hpp"
#include "net/engine.hpp"
#include "net/proxy_endpoint.hpp"
#include "net/slots.hpp"
#include "net/system_roots.hpp"
#include "net/trust.hpp"
#include "utils/context.hpp"
#include "utils/result.hpp"

namespace tavrin::net {

// One request and its answer. Built by the caller, then owned by the engine's loop.
struct Transfer {
  enum class Phase { Idle, Queued, Running, Done };

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Set up before start. The easy handle is made by `setup` only once the transfer is admitted,
  // so that transfers waiting for a slot hold no curl state or buffers.
  std::function<void(Transfer&)> setup;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::shared_ptr<const std::string> postBody;  // curl reads it in place
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool priority = false;                       // a follow-up hop of an admitted call goes first in the queue
  bool replayable = false;                     // curl may send it again when a reused connection dies unanswered
  int attempts = 0;                            // times curl was about to send the request
  std::shared_ptr<const TrustSettings> trust;  // kept for curl's TLS set-up callback
  std::optional<ProxyEndpoint> proxy;          // the proxy it goes through, if any; failures caused there name it

  // Loop only from start on.
  Phase phase = Phase::Idle;
  Slots::Slot slot;                              // held while running
  std::optional<utils::Context> waitingForSlot;  // while queued; cancelled when it is aborted
  int status = 0;
  Headers headers;
  std::string lastHeaderName;
  std::size_t headBytes = 0;
  bool headDone = false;
  bool headTaken = false;
  std::string body;  // arrived and not yet taken
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::string failure;           // our own cause when we stopped it
  std::function<bool()> notify;  // a waiting reader; returns true once it has completed

  // The cause of a failed transfer, or empty when it ended well.
  std::string cause() const;
};

// The answer's head as handed to the caller.
struct Head {
  int status = 0;
  Headers headers;
};

// Its state is touched only on the loop that runs `executor`, one thread at a time. The entry
// points (start, abort, head, body) dispatch themselves there, so that abort may come from a
// cancellation on any thread.
struct Engine::Impl {
  // counter: the loop's one admission counter, which the target client's exchanges share.
  Impl(boost::asio::any_io_executor executor, Slots& counter);
  ~Impl();

  // Admits t through the loop's counter; it runs as soon as a slot is free.
  void start(std::shared_ptr<Transfer> t);
  // Stops t if it has not ended yet; a reader then sees `cause`. Safe from any thread.
  void abort(const std::shared_ptr<Transfer>& t, std::string cause);
  // The head of the answer, or the cause of the failure.
  boost::asio::awaitable<utils::Result<Head>> head(std::shared_ptr<Transfer> t);
  // The next body bytes; empty at the end.
  boost::asio::awaitable<utils::Result<std::string>> body(std::shared_ptr<Transfer> t);

  // Called on the loop whenever t changed.
  static void signal(Transfer& t);
  // Gives the easy handle our socket callbacks, so that every socket curl uses is opened and
  // closed by us.
  void ownSockets(CURL* easy);
  // CURLOPT_MAXAGE_CONN for idleLimit.
  long maxAgeSeconds() const;

  // Settings every easy handle shares.
  CurlRoots systemRoots;
  curl_slist* resolveOverrides = nullptr;
  std::shared_ptr<const TrustSettings> trust;  // extra roots for the API server
  // A pooled connection unused this long is closed, even when nothing else happens.
  std::chrono::seconds idleLimit{90};

  boost::asio::any_io_executor executor;
  Slots& admission;
  std::size_t slots;  // the counter's size

 private:
  struct SocketWatch;

  // Completes a waiting handler once poll yields a value.
  template <class T, class Poll>
  boost::asio::awaitable<utils::Result<T>> waitFor(std::shared_ptr<Transfer> t, Poll poll);

  boost::asio::awaitable<void> admitOnceFree(std::shared_ptr<Transfer> t);
  void admit(std::shared_ptr<Transfer> t, Slots::Slot slot);
  // Ends a transfer that never reached curl: its reader sees `cause`.
  void endUnstarted(Transfer& t, std::string cause);
  CURLM* multi();
  void finish(Transfer& t, CURLcode result, std::string failure);
  void act(curl_socket_t s, int events);
  void drainCompletions();
  // Empty when s is watched for what, else why it cannot be.
  std::string watch(curl_socket_t s, int what);
  void forget(curl_socket_t s);
  void arm(const std::shared_ptr<SocketWatch>& w);
  void armTimer(long ms);
  void noteIdle();
  void checkIdleAt(std::chrono::steady_clock::time_point when);
  void prunePool();
  void dropWatches();

  static int onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
  static int onTimer(CURLM* multi, long ms, void* userp);
  static curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address);
  static int onCloseSocket(void* userp, curl_socket_t s);

  CURLM* multi_ = nullptr;
  boost::asio::steady_timer timer_;
  bool timerArmed_ = false;  // timer_ has a wait that has not completed
  // Watches by curl's socket number.
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_set<curl_socket_t> owned_;  // opened by us and not closed through us yet
  boost::asio::steady_timer idleTimer_;
  bool idleTimerArmed_ = false;
  std::chrono::steady_clock::time_point lastUse_{};  // when a transfer last ended
  CURL* pruner_ = nullptr;                           // a transfer that only makes curl close aged connections
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> running_;
};

template <class T, class Poll>
boost::asio::awaitable<utils::Result<T>> Engine::Impl::waitFor(std::shared_ptr<Transfer> t, Poll poll) {
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(utils::Result<T>)>(
      [this, t = std::move(t), poll = std::move(poll)](auto handler) mutable {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::dispatch(executor, [this, t = std::move(t), poll = std::move(poll), shared]() mutable {
          auto attempt = [this, raw = t.get(), poll, shared]() -> bool {
            std::optional<utils::Result<T>> outcome = poll(*raw);
            if (!outcome) return false;
            auto ex = asio::get_associated_executor(*shared, executor);
            asio::post(ex, asio::append(std::move(*shared), std::move(*outcome)));
            return true;
          };
          if (!attempt()) t->notify = std::move(attempt);
        });
      },
      asio::use_awaitable);
}

}  // namespace tavrin::net
