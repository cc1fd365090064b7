#include "http/router.hpp"

#include <cerrno>
#include <ctime>
#include <exception>
#include <system_error>

#include <fmt/format.h>
#include <boost/system/system_error.hpp>

#include "http/paths.hpp"
#include "platform/time.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::http {
namespace {

// Splits "/a/b" into {"a", "b"}; "/" gives one empty segment.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> segments;
  path.remove_prefix(1);
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::string localTimestamp(std::chrono::system_clock::time_point when) {
  const auto t = platform::localTime(std::chrono::system_clock::to_time_t(when));
  return fmt::format("{:04d}/{:02d}/{:02d} - {:02d}:{:02d}:{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The path quoted for a log line: control bytes, quote and backslash escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      out.append(fmt::format("\\x{:02x}", byte));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool isBrokenConnection(const std::error_code& code) {
  return code == std::errc::broken_pipe || code == std::errc::connection_reset;
}

bool isBrokenConnection(const boost::system::error_code& code) {
  return code == boost::system::errc::broken_pipe || code == boost::system::errc::connection_reset;
}

std::shared_ptr<utils::Writer> orFd(std::shared_ptr<utils::Writer> writer, int fd) {
  return writer ? std::move(writer) : std::make_shared<utils::FdWriter>(fd);
}

}  // namespace

Router::Router(RouterOptions options)
    : cors_(options.cors),
      allowedHosts_(std::move(options.allowedHosts)),
      accessLog_(orFd(std::move(options.accessLog), 1)),
      faultLog_(orFd(std::move(options.faultLog), 2)) {}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
  Route route{std::string(method), {}, std::move(handler)};
  for (auto segment : splitPath(pattern)) route.segments.emplace_back(segment);
  routes_.push_back(std::move(route));
}

const Router::Route* Router::match(std::string_view method, std::string_view path,
                                   std::vector<std::pair<std::string_view, std::string>>* params) const {
  if (path.empty() || path.front() != '/') return nullptr;
  const auto segments = splitPath(path);
  for (const auto& route : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    bool matched = true;
    for (std::size_t i = 0; i < segments.size() && matched; ++i) {
      const std::string& expected = route.segments[i];
      matched = expected.starts_with(':') ? !segments[i].empty() : expected == segments[i];
    }
    if (!matched) continue;
    if (params) {
      for (std::size_t i = 0; i < segments.size(); ++i)
        if (route.segments[i].starts_with(':'))
          params->emplace_back(std::string_view(route.segments[i]).substr(1), std::string(segments[i]));
    }
    return &route;
  }
  return nullptr;
}

bool Router::redirectTrailingSlash(Exchange& exchange) const {
  const auto& request = exchange.request();
  const std::string_view path = request.path;
  if (request.method == "CONNECT" || path == "/" || !path.ends_with('/')) return false;
  const std::string_view target = path.substr(0, path.size() - 1);
  if (!match(request.method, target, nullptr)) return false;

  std::string location = escapePath(cleanPath(target));
  if (!request.rawQuery.empty()) location.append("?").append(request.rawQuery);
  const bool get = request.method == "GET";
  exchange.setHeader("Location", location);
  if (get) exchange.setHeader("Content-Type", "text/html; charset=utf-8");
  exchange.commit(get ? 301 : 307);
  if (get) exchange.appendBody("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  return true;
}

boost::asio::awaitable<bool> Router::dispatch(Exchange& exchange) const {
  if (!hostAllowed(exchange.header("Host"), allowedHosts_)) {
    exchange.commit(403);
    co_return false;
  }
  std::vector<std::pair<std::string_view, std::string>> params;
  const Route* route = match(exchange.request().method, exchange.request().path, &params);
  if (!route) {
    if (redirectTrailingSlash(exchange)) co_return false;
    exchange.status(404);
  } else {
    exchange.setParams(std::move(params));
  }

  // Fault recovery around the CORS filter and the handler.
  try {
    if (cors_.apply(exchange) && route) co_await route->handler(exchange);
  } catch (const boost::system::system_error& fault) {
    recover(exchange, fault);
  } catch (const std::system_error& fault) {
    recover(exchange, fault);
  } catch (const std::exception& fault) {
    reportFault(exchange, utils::faultText(fault));
  } catch (...) {
    reportFault(exchange, "unknown exception");
  }

  if (!route && !exchange.committed() && exchange.answerStatus() == 404) {
    exchange.setHeader("Content-Type", "text/plain");
    exchange.appendBody("404 page not found");
  }
  co_return true;
}

template <class SystemError>
void Router::recover(Exchange& exchange, const SystemError& fault) const {
  if (isBrokenConnection(fault.code())) {
    exchange.recordError(utils::faultText(fault));
    exchange.markBroken();
  } else {
    reportFault(exchange, utils::faultText(fault));
  }
}

void Router::reportFault(Exchange& exchange, std::string_view what) const {
  const auto& request = exchange.request();
  faultLog_->write(fmt::format("[Recovery] {} panic recovered:\n{} {}\n{}\n",
                               localTimestamp(std::chrono::system_clock::now()), request.method, quoted(request.path),
                               what));
  exchange.commit(500);
}

void Router::logAccess(const Exchange& exchange, std::chrono::system_clock::time_point started,
                       std::chrono::nanoseconds latency) const {
  const auto& request = exchange.request();
  std::string path = request.path;
  if (!request.rawQuery.empty()) path.append("?").append(request.rawQuery);
  accessLog_->write(fmt::format("[agent] {} | {:3d} | {:>13} | {:>15} | {:<7} {}\n", localTimestamp(started),
                                exchange.answerStatus(), utils::formatDuration(latency), request.clientAddress,
                                request.method, quoted(path)));
  for (std::size_t i = 0; i < exchange.errors().size(); ++i)
    accessLog_->write(fmt::format("Error #{:02d}: {}\n", i + 1, exchange.errors()[i]));
}

}  // namespace tavrin::http
