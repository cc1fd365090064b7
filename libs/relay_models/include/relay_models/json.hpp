#pragma once
// The JSON form of the relay records.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "relay_models/records.hpp"

namespace tavrin::relay {

// Appends s as a JSON string: standard escapes, "<", ">", "&", U+2028 and U+2029 as \u
// escapes, and \ufffd for each byte that is not part of valid UTF-8.
void appendJsonString(std::string& out, std::string_view s);

// Compact JSON, members in declared order, empty members left out, header names in byte order.
// The text is written once into a string of exactly its size.
std::string toJson(const APIResponse& response);
std::string toJson(const APIRequest& request);
// toJson followed by a line end, as a result post carries it.
std::string toJsonLine(const APIResponse& response);

// Why reading an APIRequest failed.
struct ReadError {
  enum class Kind { Syntax, Type } kind;
  std::string message;
};

// Reads one JSON value from the start of text into request; what follows the value is ignored.
// Member names match exactly or case-folded; unknown members are skipped; null leaves a field
// empty; a top-level null gives an empty record. A member of the wrong JSON type gives a Type
// error, with the rest of the value still read into request. Malformed, empty or
// whitespace-only text gives a Syntax error.
std::optional<ReadError> readAPIRequest(std::string_view text, APIRequest& request);

// Reads consecutive APIRequest values, separated by whitespace, from a byte stream as it
// arrives. Each value is available as soon as its last byte has been fed (a top-level number
// only once a delimiter or the end follows).
//
//   for each chunk:  feed(chunk); while ((n = next()).status == Value) use(n.value);
//   at the end:      finishClean(); then next() until End or Error
//
// An Error (malformed JSON, a comma or anything else between values, a value that is not an
// object or null, a member of the wrong type, a value cut off by the end) is final: every later
// call returns it and nothing after it is read.
class APIRequestStream {
 public:
  APIRequestStream();
  ~APIRequestStream();
  APIRequestStream(APIRequestStream&&) noexcept;
  APIRequestStream& operator=(APIRequestStream&&) noexcept;

  enum class Status {
    Value,     // value holds the next record
    NeedMore,  // every byte fed so far is used; feed more (or finishClean at the end)
    End,       // after finishClean: the stream ended cleanly after the last value
    Error,     // error says why; final
  };
  struct Next {
    Status status;
    APIRequest value;   // when status is Value
    ReadError error{};  // when status is Error
  };

  // Appends bytes that have arrived. Ignored after an error or finishClean().
  void feed(std::string_view bytes);
  // Takes the next complete value, if any.
  Next next();
  // Marks the end of the stream. True when nothing but whitespace follows the values already
  // taken (an empty stream included). Otherwise next() still returns what the end completes
  // (values not yet taken, a trailing number), then End, or Error for a value cut off.
  bool finishClean();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::relay
