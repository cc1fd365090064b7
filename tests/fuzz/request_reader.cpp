// The request-description reader on arbitrary text. Whatever it reads must survive being
// written out and read again: after one round the JSON form is stable.
#include "fuzz_input.hpp"
#include "relay_models/json.hpp"

namespace {

// Reads text, writes the record out again; a Type error still leaves a record worth writing.
std::string readAndWrite(std::string_view text, bool& syntaxError) {
  tavrin::relay::APIRequest request;
  const auto failure = tavrin::relay::readAPIRequest(text, request);
  syntaxError = failure && failure->kind == tavrin::relay::ReadError::Kind::Syntax;
  return tavrin::relay::toJson(request);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool syntaxError = false;
  const auto first = readAndWrite(std::string_view(reinterpret_cast<const char*>(data), size), syntaxError);
  if (syntaxError) return 0;
  bool again = false;
  const auto second = readAndWrite(first, again);
  FUZZ_CHECK(!again);
  const auto third = readAndWrite(second, again);
  FUZZ_CHECK(!again);
  FUZZ_CHECK(second == third);
  return 0;
}
