#pragma once
// Event handler for boost::json::basic_parser that fills an APIRequest as the value is parsed:
// members matched by name (exactly or case-folded), unknown members skipped whatever they hold,
// wrong types noted as a type error while the rest of the value is still read.
#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "relay_models/json.hpp"
#include "relay_models/records.hpp"

namespace tavrin::relay::detail {

class RequestBuilder {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  // When set, a top-level value that is not an object or null stops the parse at once
  // (reported through typeError()) instead of being read to its end.
  explicit RequestBuilder(bool stopOnWrongTopLevel = false) : stopOnWrongTopLevel_(stopOnWrongTopLevel) {}

  // Takes the record and the first type error of the value just parsed; ready for the next.
  APIRequest takeRecord();
  std::optional<ReadError> takeTypeError();
  const std::optional<ReadError>& typeError() const { return typeError_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code& ec);
  bool on_object_end(std::size_t, error_code&) { return closeContainer(); }
  bool on_array_begin(error_code& ec);
  bool on_array_end(std::size_t, error_code&) { return closeContainer(); }
  bool on_key_part(string_view s, std::size_t, error_code&);
  bool on_key(string_view s, std::size_t, error_code&);
  bool on_string_part(string_view s, std::size_t, error_code&);
  bool on_string(string_view s, std::size_t, error_code& ec);
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code& ec) { return scalar("number", ec); }
  bool on_uint64(std::uint64_t, string_view, error_code& ec) { return scalar("number", ec); }
  bool on_double(double, string_view, error_code& ec) { return scalar("number", ec); }
  bool on_bool(bool, error_code& ec) { return scalar("boolean", ec); }
  bool on_null(error_code&);
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  enum class Member { ReqID, Method, URL, Body, Headers, Unknown };

  bool skipping() const { return skipDepth_ > 0; }
  std::string* stringTarget();  // the field that a string at this place fills, if any
  bool closeContainer();
  bool scalar(const char* kind, error_code& ec);
  bool wrongType(const char* kind, error_code& ec);
  bool startSkipping(const char* kind, bool wrong, error_code& ec);

  bool stopOnWrongTopLevel_;
  APIRequest record_;
  std::optional<ReadError> typeError_;
  int depth_ = 0;                    // containers open that are read: 1 in the record, 2 in its headers
  int skipDepth_ = 0;                // containers open inside a value that is skipped
  Member member_ = Member::Unknown;  // the record member whose value comes next
  std::string text_;                 // the key or string being read, in parts
  std::string headerName_;
};

}  // namespace tavrin::relay::detail
