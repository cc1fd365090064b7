// The router's path rules, the Host allow-list and the CORS filter on arbitrary requests: the
// agent's three routes, dispatched as the server does, plus the path helpers on their own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_input.hpp"
#include "http/cors.hpp"
#include "http/paths.hpp"
#include "http/router.hpp"
#include "utils/header_names.hpp"

namespace {

namespace asio = boost::asio;
using namespace tavrin::http;

class NullWriter final : public tavrin::utils::Writer {
 public:
  std::optional<std::string> write(std::string_view) override { return std::nullopt; }
};

asio::awaitable<void> answer(RequestContext& c) {
  c.text(200, std::string(c.param("jobID")));
  co_return;
}

const Router& router();

asio::awaitable<void> dispatch(Exchange& exchange, bool& done) {
  co_await router().dispatch(exchange);
  done = true;
}

const Router& router() {
  static const Router instance = [] {
    RouterOptions options;
    options.cors.consoleURI = "https://console.tavrin.example";
    options.allowedHosts = {"agent.internal"};
    options.accessLog = std::make_shared<NullWriter>();
    options.faultLog = std::make_shared<NullWriter>();
    Router made(std::move(options));
    made.add("GET", "/health", answer);
    made.add("POST", "/run/:jobID", answer);
    made.add("POST", "/execute-request", answer);
    return made;
  }();
  return instance;
}

// What the server's request parser lets through: a token as method and header names, no
// control byte or blank in the target, no control byte but tab in a header value.
bool parserAdmits(const IncomingRequest& request, std::string_view rawPath) {
  const auto controlFree = [](std::string_view text, bool tabAllowed) {
    for (unsigned char c : text)
      if ((c < 0x20 && !(tabAllowed && c == '\t')) || c == 0x7f) return false;
    return true;
  };
  if (!tavrin::utils::isToken(request.method)) return false;
  if (!controlFree(rawPath, false) || !controlFree(request.rawQuery, false)) return false;
  if (rawPath.find(' ') != std::string_view::npos || request.rawQuery.find(' ') != std::string::npos) return false;
  for (const auto& [name, value] : request.headers)
    if (!tavrin::utils::isToken(name) || !controlFree(value, true)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  IncomingRequest request;
  request.method = input.until();
  const auto rawPath = input.until();
  request.rawQuery = input.until();
  request.headers.emplace_back("Host", input.until());
  request.headers.emplace_back("Origin", input.until());
  while (!input.empty()) {
    std::string name(input.until(':'));
    request.headers.emplace_back(std::move(name), std::string(input.until()));
  }

  const auto decoded = percentDecodeOrReject(rawPath);
  const auto cleaned = cleanPath(rawPath);
  FUZZ_CHECK(cleanPath(cleaned) == cleaned);
  (void)escapePath(rawPath);
  (void)htmlEscape(rawPath);
  (void)originOf(request.headers[1].second);
  (void)hostAllowed(request.headers[0].second, {"agent.internal"});
  if (!decoded || decoded->empty() || decoded->front() != '/' || !parserAdmits(request, rawPath)) return 0;
  request.path = *decoded;

  Exchange exchange(std::move(request), tavrin::utils::Context());
  asio::io_context ioc;
  bool done = false;
  asio::co_spawn(ioc, dispatch(exchange, done), asio::detached);
  ioc.run();
  FUZZ_CHECK(done);
  const int status = exchange.answerStatus();
  FUZZ_CHECK(status >= 200 && status <= 599);
  for (const auto& [name, value] : exchange.answerHeaders()) {
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    // A redirect stays on this server: never "//host" or "/\host", which browsers read as
    // another origin.
    if (name == "Location") FUZZ_CHECK(value.starts_with('/') && !value.starts_with("//") && !value.starts_with("/\\"));
  }
  // A refused Host gets an empty answer.
  if (status == 403) FUZZ_CHECK(exchange.takeAnswerBody().empty());
  return 0;
}
