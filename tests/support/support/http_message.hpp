#pragma once
// Plain records of HTTP messages as the test servers and the raw client saw them.
//
//   const RecordedRequest& r = server.requests().at(0);
//   r.method; r.target;          // exactly as received ("GET", "/a%20b?x=1")
//   r.headers;                   // every line, names spelled as received, in order
//   r.header("content-type");    // first value, name compared without letter case; "" if none
//   r.values("Set-Cookie");      // all values in order
//   r.rawHead;                   // the head's exact bytes, up to and including the blank line
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// First value of a header, name compared without letter case; empty when absent.
std::string headerValue(const HeaderList& headers, std::string_view name);
// All values of a header in the order received.
std::vector<std::string> headerValues(const HeaderList& headers, std::string_view name);
bool hasHeader(const HeaderList& headers, std::string_view name);

struct RecordedRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;  // decoded from chunks when sent chunked
  std::string rawHead;
  std::size_t connection = 0;     // 1 for the server's first connection, 2 for the next, ...
  std::size_t sequence = 0;       // 1 for the server's first request, 2 for the next, ...
  std::string clientCertificate;  // TLS: the common name of the client's certificate, if any

  std::string header(std::string_view name) const { return headerValue(headers, name); }
  std::vector<std::string> values(std::string_view name) const { return headerValues(headers, name); }
  bool has(std::string_view name) const { return hasHeader(headers, name); }
};

}  // namespace tavrin::testing
