/*
 * Listens on the given address and runs one session coroutine per accepted socket. The constructor
 * already binds and listens, so the port and URL are known before start() stores the session,
 * spawns the accept loop and launches the threads. All of them work on one io_context, which
 * stop() halts first and destroys last, after the threads and the acceptor are gone.
 */
#include "server_base.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http_io.hpp"
#include "support/certificates.hpp"

namespace tavrin::testing::detail {

namespace {

// Returns null for Tls::None, which url() takes to mean plain http.
std::unique_ptr<asio::ssl::context> makeTlsContext(Tls tls, ClientCerts clientCerts) {
  const TestCertificates& certs = TestCertificates::get();
  const CertFiles* files = nullptr;
  switch (tls) {
    case Tls::None: return nullptr;
    case Tls::Leaf: files = &certs.leaf; break;
    case Tls::SelfSigned: files = &certs.selfSigned; break;
    case Tls::Expired: files = &certs.expired; break;
    case Tls::OtherName: files = &certs.otherName; break;
    case Tls::OtherCa: files = &certs.otherCaLeaf; break;
  }
  auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3);
  ctx->use_certificate_chain_file(files->certFile);
  ctx->use_private_key_file(files->keyFile, asio::ssl::context::pem);
  if (clientCerts != ClientCerts::None) {
    ctx->load_verify_file(certs.caFile);
    // Require fails a handshake without a client certificate; the other mode verifies one only if
    // the client sends it.
    ctx->set_verify_mode(clientCerts == ClientCerts::Require
                             ? asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert
                             : asio::ssl::verify_peer);
    // With peer verification on, OpenSSL rejects session resumption unless a context id is set.
    // The size minus one leaves out the closing NUL.
    static const unsigned char kSessionContext[] = "tavrin-tests";
    SSL_CTX_set_session_id_context(ctx->native_handle(), kSessionContext, sizeof kSessionContext - 1);
  }
  return ctx;
}

}  // namespace

ServerBase::ServerBase(Tls tls, const std::string& address, int threads, ClientCerts clientCerts)
    : ssl(makeTlsContext(tls, clientCerts)), threadCount_(threads < 1 ? 1 : threads) {
  ioc_.emplace(threadCount_);
  const auto addr = asio::ip::make_address(address);
  v6_ = addr.is_v6();
  acceptor_.emplace(*ioc_);
  // Port 0 lets the system choose a free port, which is read back from the acceptor after binding.
  tcp::endpoint endpoint(addr, 0);
  acceptor_->open(endpoint.protocol());
  acceptor_->set_option(asio::socket_base::reuse_address(true));
  acceptor_->bind(endpoint);
  acceptor_->listen(4096);
  port_ = acceptor_->local_endpoint().port();
}

ServerBase::~ServerBase() { stop(); }

// The IPv6 form carries brackets so that url() can append the port after a colon.
std::string ServerBase::host() const { return v6_ ? "[::1]" : "127.0.0.1"; }

std::string ServerBase::url() const { return fmt::format("{}://{}:{}", ssl ? "https" : "http", host(), port_); }

void ServerBase::start(Session session) {
  session_ = std::move(session);
  asio::co_spawn(*ioc_, acceptLoop(), asio::detached);
  for (int i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { ioc_->run(); });
}

void ServerBase::stop() {
  // Makes a repeated call harmless, as when a derived destructor has already stopped the server
  // before this destructor runs.
  if (!ioc_) return;
  ioc_->stop();
  // No handler may still be running when the acceptor and the io_context are destroyed below.
  for (auto& t : threads_) t.join();
  threads_.clear();
  acceptor_.reset();
  ioc_.reset();  // destroys every suspended connection
}

asio::awaitable<void> ServerBase::acceptLoop() {
  asio::steady_timer backoff(*ioc_);
  for (;;) {
    // Each connection gets its own strand, so its handlers do not run at the same time on
    // different threads.
    auto [ec, socket] = co_await acceptor_->async_accept(asio::make_strand(*ioc_), kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {  // out of descriptors, for instance: let connections finish, then go on
      backoff.expires_after(std::chrono::milliseconds(5));
      co_await backoff.async_wait(kTuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // Numbering starts at 1, and the session receives the number along with the socket.
    const std::size_t id = ++connectionCount;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session_(std::move(socket), id), asio::detached);
  }
}

}  // namespace tavrin::testing::detail
