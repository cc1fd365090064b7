// A hop through a proxy: the finder's answer for it, the CONNECT tunnel toward an https target,
// and the proxy's refusals, which name the proxy with its password masked.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "net/proxy_texts.hpp"
#include "net/target_exchange_impl.hpp"

namespace tavrin::net {

namespace asio = boost::asio;

namespace bhttp = boost::beast::http;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kMaxConnectAnswerHead = 64 * 1024;
constexpr int kProxyAuthenticationRequired = 407;

}  // namespace

std::string TargetExchange::viaProxy(std::string cause) const {
  if (!proxy_ || stopped_ != Stop::None) return cause;
  return proxyConnectFailure(cause);
}

// The finder is given the URL without its user information: a PAC file is outside code.
asio::awaitable<std::optional<std::string>> TargetExchange::askFinder(const Hop& hop) {
  boost::urls::url asked = hop.url;
  asked.remove_userinfo();
  asked.remove_fragment();
  auto answer = co_await options_.proxy->finder()(std::string(asked.buffer()));
  if (stopped_ != Stop::None) co_return stopCause();
  if (!answer) co_return std::nullopt;
  if (auto fault = targetProxyFault(*answer); !fault.empty()) co_return fault;
  found_ = std::move(answer);
  proxy_ = &*found_;
  co_return std::nullopt;
}

// Asks the proxy for a tunnel to host:port, with the proxy's Basic credentials if it has any.
// Only the CONNECT carries them; the target's request goes inside the tunnel, over TLS.
asio::awaitable<std::optional<std::string>> TargetExchange::tunnel(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  const std::string authority = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!proxy_->authorization.empty()) head.append("Proxy-Authorization: ").append(proxy_->authorization).append("\r\n");
  head += "\r\n";
  auto [written, sent] = co_await asio::async_write(socket_, asio::buffer(head), kUseTuple);
  if (written) co_return stopped_ != Stop::None ? stopCause() : viaProxy(dialError(peer_, written, "write"));

  bhttp::response_parser<bhttp::empty_body> answer;
  answer.header_limit(kMaxConnectAnswerHead);
  auto [ec, read] = co_await bhttp::async_read_header(socket_, buffer_, answer, kUseTuple);
  if (ec) co_return stopped_ != Stop::None ? stopCause() : failureAtProxy(*proxy_, "CONNECT: " + cause(ec, "read"));
  const auto& reply = answer.get();
  if (reply.result_int() == kProxyAuthenticationRequired) {
    std::vector<std::string> offered;
    const auto [first, last] = reply.equal_range(bhttp::field::proxy_authenticate);
    for (auto it = first; it != last; ++it) offered.emplace_back(it->value());
    co_return failureAtProxy(*proxy_, proxyAuthRequired(offered));
  }
  if (reply.result_int() / 100 != 2)
    co_return failureAtProxy(*proxy_, "CONNECT " + authority + " refused: " + std::to_string(reply.result_int()) + " " +
                                          std::string(reply.reason()));
  // Nothing may follow the answer before our TLS hello; what did would be lost to the stream.
  if (buffer_.size() != 0) co_return failureAtProxy(*proxy_, "data after the CONNECT answer");
  co_return std::nullopt;
}

// An http request through the proxy is answered by the proxy itself when it wants
// credentials; that answer is a failure, never the target's.
std::optional<std::string> TargetExchange::forwardRefusal() const {
  if (!proxy_ || tls_ || parser_->status != kProxyAuthenticationRequired) return std::nullopt;
  const auto offered = parser_->headers.find("Proxy-Authenticate");
  return failureAtProxy(
      *proxy_, proxyAuthRequired(offered == parser_->headers.end() ? std::vector<std::string>{} : offered->second));
}

}  // namespace tavrin::net
