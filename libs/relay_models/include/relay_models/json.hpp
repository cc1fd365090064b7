#pragma once
// The JSON form of the relay records.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay_models/records.hpp"

namespace models {

// Appends s as a JSON string: standard escapes, "<", ">", "&", U+2028 and U+2029 as \u
// escapes, and \ufffd for each byte that is not part of valid UTF-8.
void appendJsonString(std::string& out, std::string_view s);

// Compact JSON, members in declared order, empty members left out, header names in byte order.
std::string toJson(const APIResponse& response);
std::string toJson(const APIRequest& request);

// The outcome of reading one APIRequest value.
struct ReadError {
  enum class Kind { Syntax, Type } kind;
  std::string message;
};

// Reads one JSON value from the start of text into request (which should start empty); what
// follows the value is ignored. Empty or whitespace-only text is a syntax error.
std::optional<ReadError> readAPIRequest(std::string_view text, APIRequest& request);

// Reads consecutive APIRequest values from a byte stream as it arrives.
class APIRequestStream {
 public:
  APIRequestStream();
  ~APIRequestStream();
  APIRequestStream(APIRequestStream&&) noexcept;
  APIRequestStream& operator=(APIRequestStream&&) noexcept;

  enum class Status { Value, NeedMore, Error };
  struct Next {
    Status status;
    APIRequest value;     // when status is Value
    ReadError error{};    // when status is Error
  };

  // Appends bytes that have arrived.
  void feed(std::string_view bytes);
  // Takes the next complete value, if any; after an Error every call returns that error.
  Next next();
  // At the end of the stream: true when only whitespace followed the last value, otherwise the
  // value is cut off and next() reports the error afterwards.
  bool finishClean();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace models
