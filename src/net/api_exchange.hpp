#pragma once
// One call of the API-server client: each hop a curl transfer on the Engine, the proxy that the
// finder decides for each hop, redirects followed here, and the reply whose body arrives in parts
// (decoded from gzip when we asked for it).
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/api_transfer.hpp"
#include "net/gunzip.hpp"
#include "net/reply_source.hpp"

namespace tavrin::net {

boost::asio::awaitable<utils::Result<Reply>> sendToApi(Engine::Impl& engine, std::shared_ptr<ProxyFinder> proxies,
                                                       Request request, utils::Context ctx, ApiPolicy policy);

// Lifetime: owned by a shared pointer (the sending coroutine, then the Reply); dropping the
// Reply abandons the transfer.
class ApiExchange final : public ReplySource, public std::enable_shared_from_this<ApiExchange> {
 public:
  ApiExchange(Engine::Impl& engine, std::string method);
  ~ApiExchange() override;
  ApiExchange(const ApiExchange&) = delete;
  ApiExchange& operator=(const ApiExchange&) = delete;

  boost::asio::awaitable<utils::Result<Reply>> send(ProxyFinder& proxies, Request request, utils::Context ctx,
                                                    ApiPolicy policy);

  int status() const override { return status_; }
  const Headers& headers() const override { return headers_; }
  boost::asio::awaitable<utils::Result<std::string>> readSome() override;
  boost::asio::awaitable<utils::Result<std::string>> readAll() override;

 private:
  // The next part of the body as it came (still encoded); empty at its end.
  boost::asio::awaitable<utils::Result<std::string>> readRawPart();
  utils::Error failed(std::string_view cause) const;

  Engine::Impl& engine_;
  std::string method_;  // of the first request, for error texts
  std::string url_;     // of the current request
  std::shared_ptr<Transfer> transfer_;
  utils::Context::Registration cancelRegistration_;
  int status_ = 0;
  Headers headers_;
  std::unique_ptr<Gunzip> gunzip_;
  bool ended_ = false;
};

}  // namespace tavrin::net
