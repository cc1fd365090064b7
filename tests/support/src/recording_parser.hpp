/*
 * Beast drives the parse and calls the overridden hooks, which copy what they receive into the
 * public members. The start line is stored first, header lines are appended as they arrive, and
 * body bytes collect in one string whether or not the message was chunked. Nothing here clears the
 * members, so each message needs a new parser object.
 */
#pragma once
// Internal: Beast's HTTP/1 parser keeping header lines exactly as received (names as spelled,
// repeated names where they stood, values of any length), which beast::http::fields does not.
#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "support/http_message.hpp"

namespace tavrin::testing::detail {

template <bool isRequest>
class RecordingParser : public boost::beast::http::basic_parser<isRequest> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  std::string method;
  std::string target;
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;

 private:
  void on_request_impl(boost::beast::http::verb, string_view methodText, string_view targetText, int,
                       error_code&) override {
    // The views point into the input being parsed, so the text is copied before the hook returns.
    method.assign(methodText.data(), methodText.size());
    target.assign(targetText.data(), targetText.size());
  }
  void on_response_impl(int code, string_view reasonText, int, error_code&) override {
    status = code;
    reason.assign(reasonText.data(), reasonText.size());
  }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view data, error_code&) override {
    body.append(data.data(), data.size());
    // Reports all bytes as consumed; a smaller count would mean that the rest is still to be
    // taken.
    return data.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  // Receives chunk data without the size lines, so chunks of 3 and 2 bytes leave the same 5-byte
  // body as an unchunked message.
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code&) override {
    body.append(data.data(), data.size());
    return data.size();
  }
  void on_finish_impl(error_code&) override {}
};

}  // namespace tavrin::testing::detail
