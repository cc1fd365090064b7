#pragma once
// Reads an answer's head into our own header map and its body straight into the string the
// reader names, without Beast's field container or a body buffer in between.
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "net/client.hpp"
#include "utils/header_names.hpp"

namespace tavrin::net {

class AnswerParser : public boost::beast::http::basic_parser<false> {
 public:
  int status = 0;
  Headers headers;
  std::string* sink = nullptr;  // where body bytes go; must be set before the body is read

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int code, string_view, int, error_code&) override { status = code; }
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override {
    auto canonical = utils::canonicalHeaderName(std::string_view(name.data(), name.size()));
    if (canonical == "Transfer-Encoding") return;  // framing is ours to undo, never reported
    headers[std::move(canonical)].emplace_back(value.data(), value.size());
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override {
    sink->append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) override {
    return on_body_impl(body, ec);
  }
  void on_finish_impl(error_code&) override {}
};

}  // namespace tavrin::net
