#include "support/test_server.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

#include "http_io.hpp"
#include "request_log.hpp"
#include "server_base.hpp"

namespace tavrin::testing {

using namespace detail;

struct TestServer::Impl : ServerBase {
  Impl(Handler h, ServerOptions o, const Reply* fixedReply)
      : ServerBase(o.tls, o.address, o.threads, o.clientCerts), log(o.record) {
    handler = std::make_shared<const Handler>(
        h ? std::move(h) : Handler([](const RecordedRequest&) { return Reply::text(200, "ok"); }));
    if (fixedReply) {
      fixedKeepAlive = replySteps(*fixedReply, false, false);
      fixedClose = replySteps(*fixedReply, false, true);
      fixed = true;
    }
    start([this](tcp::socket socket, std::size_t id) { return serve(std::move(socket), id); });
  }
  ~Impl() { stop(); }

  asio::awaitable<void> serve(tcp::socket socket, std::size_t id) {
    if (ssl) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *ssl);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      if (!ec) co_await exchange(stream, id, clientCommonName(stream.native_handle()));
    } else {
      co_await exchange(socket, id, {});
    }
  }

  static std::string clientCommonName(SSL* ssl) {
    X509* cert = SSL_get0_peer_certificate(ssl);
    if (!cert) return {};
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
  }

  template <class Stream>
  asio::awaitable<void> exchange(Stream& stream, std::size_t connection, std::string clientCertificate) {
    beast::flat_buffer buf;
    for (;;) {
      IncomingRequest in;
      if (!co_await readRequest(stream, buf, in)) co_return;
      in.record.connection = connection;
      in.record.clientCertificate = clientCertificate;
      const std::vector<Step>* steps = nullptr;
      std::vector<Step> scripted;
      if (fixed) {
        steps = in.wantsClose ? &fixedClose : &fixedKeepAlive;
      } else {
        in.record.sequence = ++sequence;
        scripted = replySteps(answer(in.record), in.head, in.wantsClose);
        steps = &scripted;
      }
      log.add(std::move(in.record));
      if (!co_await runSteps(stream, *steps, gate)) co_return;
    }
  }

  // A handler that throws answers 500 with the exception's text instead of ending the process.
  Reply answer(const RecordedRequest& request) {
    try {
      return (*currentHandler())(request);
    } catch (const std::exception& e) {
      return Reply::text(500, std::string("test server handler threw: ") + e.what());
    }
  }

  std::shared_ptr<const Handler> currentHandler() {
    std::lock_guard lock(mu);
    return handler;
  }

  bool fixed = false;
  std::vector<Step> fixedKeepAlive, fixedClose;
  std::atomic<std::size_t> sequence{0};
  std::mutex mu;  // guards handler
  std::shared_ptr<const Handler> handler;
  RequestLog log;
};

TestServer::TestServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options), nullptr)) {}

TestServer::TestServer(FixedTag, const Reply& fixedReply, ServerOptions options)
    : impl_(std::make_unique<Impl>(Handler{}, std::move(options), &fixedReply)) {}

std::unique_ptr<TestServer> TestServer::fixed(const Reply& reply, ServerOptions options) {
  return std::unique_ptr<TestServer>(new TestServer(FixedTag{}, reply, std::move(options)));
}

TestServer::~TestServer() = default;

std::uint16_t TestServer::port() const { return impl_->port(); }
std::string TestServer::host() const { return impl_->host(); }
std::string TestServer::url() const { return impl_->url(); }

void TestServer::setHandler(Handler handler) {
  auto h = std::make_shared<const Handler>(std::move(handler));
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(h);
}

void TestServer::release() { impl_->gate.open(); }

std::vector<RecordedRequest> TestServer::requests() const { return impl_->log.all(); }
std::size_t TestServer::requestCount() const { return impl_->log.count(); }

std::size_t TestServer::connectionCount() const { return impl_->connectionCount.load(); }

bool TestServer::waitForRequests(std::size_t n, milliseconds timeout) const { return impl_->log.waitFor(n, timeout); }

}  // namespace tavrin::testing
