#pragma once
// What a Reply reads from: the API-server exchange (api_exchange.hpp) or a target exchange
// (target_exchange_impl.hpp). Each decodes its own gzip (gunzip.hpp) and words its own errors.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"

namespace tavrin::net {

class ReplySource {
 public:
  virtual ~ReplySource() = default;

  virtual int status() const = 0;
  virtual const Headers& headers() const = 0;
  // The next part of the body as it arrives; an empty string marks its end.
  virtual boost::asio::awaitable<utils::Result<std::string>> readSome() = 0;
  // The rest of the body.
  virtual boost::asio::awaitable<utils::Result<std::string>> readAll() = 0;

 protected:
  // readAll by way of readSome, for a body whose size is not known ahead.
  boost::asio::awaitable<utils::Result<std::string>> joinParts();
};

}  // namespace tavrin::net
