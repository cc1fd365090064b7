// Placeholder until the curl clients land.
#include "net/client.hpp"

#include "utils/header_names.hpp"

namespace tavrin::net {

struct ExchangeState {};

void Request::setHeader(std::string_view name, std::string value) {
  auto canonical = utils::canonicalHeaderName(name);
  for (auto& [n, v] : headers)
    if (n == canonical) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(canonical), std::move(value));
}

utils::Result<Request> makeRequest(std::string method, std::string url, std::string body) {
  return Request{std::move(method), std::move(url), std::move(body), {}};
}

Reply::Reply(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}
Reply::Reply(Reply&&) noexcept = default;
Reply& Reply::operator=(Reply&&) noexcept = default;
Reply::~Reply() = default;
int Reply::status() const { return 0; }
const Headers& Reply::headers() const {
  static const Headers none;
  return none;
}
asio::awaitable<utils::Result<std::string>> Reply::readSome() { co_return utils::Error{"not implemented"}; }
asio::awaitable<utils::Result<std::string>> Reply::readAll() { co_return utils::Error{"not implemented"}; }

TargetClient::TargetClient(Engine& engine, std::chrono::milliseconds limit, bool allowUntrustedTargets)
    : engine_(engine), limit_(limit), allowUntrustedTargets_(allowUntrustedTargets) {}
asio::awaitable<utils::Result<Reply>> TargetClient::send(Request, utils::Context) {
  co_return utils::Error{"not implemented"};
}

ApiClient::ApiClient(Engine& engine) : engine_(engine) {}
asio::awaitable<utils::Result<Reply>> ApiClient::send(Request, utils::Context) {
  co_return utils::Error{"not implemented"};
}

}  // namespace tavrin::net
