/*
 * Checks the JSON writer, the one-shot reader, the chunked stream reader and the header folding of
 * the relay models. Many tests are tables of input and expected result run through one loop, so a
 * new case is usually a new row. One-shot reads mostly go through expectRead, which compares the
 * error kind and the filled request. Stream tests with prepared chunks go through drive, which
 * feeds them in order, takes out what is ready after each one and then marks the end of the input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "relay_models/atg.hpp"
#include "relay_models/json.hpp"

namespace tavrin::relay {

// Printed by GoogleTest when a comparison fails.
void PrintTo(const APIRequest& r, std::ostream* os) { *os << toJson(r); }
// A member added to APIRequest has to be added here too, or the read tests will not notice a
// difference in it. The operator lives in the namespace of APIRequest, outside the unnamed one, so
// that argument-dependent lookup finds it from inside GoogleTest and from vector comparisons.
bool operator==(const APIRequest& a, const APIRequest& b) {
  return a.ReqID == b.ReqID && a.Method == b.Method && a.URL == b.URL && a.Body == b.Body && a.Headers == b.Headers;
}

namespace {

using Kind = ReadError::Kind;
const std::string kReplacement = "\xEF\xBF\xBD";

std::string escaped(std::string_view s) {
  std::string out;
  // Appends to what the string already holds, so it starts empty here; the quotes around the text
  // are part of the result.
  appendJsonString(out, s);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // clang-format off
  const Case cases[] = {
      {"plain / text", R"("plain / text")"},
      {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"<a href='x'>&amp;", R"("\u003ca href='x'\u003e\u0026amp;")"},
      {"\x7f", "\"\x7f\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"\xE2\x80\xA7 é ✅ 😀 \xEF\xBF\xBD", "\"\xE2\x80\xA7 é ✅ 😀 \xEF\xBF\xBD\""},
      {"a\xff" "b\x80", R"("a\ufffdb\ufffd")"},
      {"\xc3", R"("\ufffd")"},                            // cut off at the end
      {"\xe2\x9c" "x", R"("\ufffd\ufffdx")"},              // a 3-byte sequence cut short
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                   // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},         // overlong, 3 bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},         // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(escaped(c.input), c.expected) << c.input;
}

// Empty strings, a zero status and an empty header map are left out, and the remaining members
// come in a fixed order that these texts pin down.
TEST(JsonWriter, Records) {
  APIResponse failed;
  failed.ReqID = "r1";
  failed.Status = 500;
  failed.Error = "dial tcp: refused";
  EXPECT_EQ(toJson(failed), R"({"req_id":"r1","status":500,"error":"dial tcp: refused"})");

  EXPECT_EQ(toJson(APIResponse{}), "{}");
  EXPECT_EQ(toJson(APIRequest{}), "{}");

  APIResponse full;
  full.ReqID = "r2";
  full.Body = "<ok>";
  // Given out of order on purpose: the output is sorted by byte value, so A and X-Empty precede b,
  // and é comes last because its first byte is C3. A header with an empty value is kept, although
  // an empty member of the record is not.
  full.Headers = {{"b", "2"}, {"X-Empty", ""}, {"\xc3\xa9", "3"}, {"A", "1"}};
  full.Status = -7;
  full.Error = "e";
  EXPECT_EQ(toJson(full), R"({"req_id":"r2","body":"\u003cok\u003e","headers":{"A":"1","X-Empty":"","b":"2","é":"3"},)"
                          R"("status":-7,"error":"e"})");

  APIResponse noBody;
  noBody.Headers = {{"Content-Length", "0"}};
  EXPECT_EQ(toJson(noBody), R"({"headers":{"Content-Length":"0"}})");

  APIRequest request;
  request.ReqID = "q";
  request.Method = "PUT";
  request.URL = "http://127.0.0.1:8080/a?b=c&d=/";
  request.Body = "{\"k\":1}";
  request.Headers = {{"Accept", "*/*"}};
  EXPECT_EQ(toJson(request), R"({"req_id":"q","method":"PUT","url":"http://127.0.0.1:8080/a?b=c\u0026d=/",)"
                             R"("body":"{\"k\":1}","headers":{"Accept":"*/*"}})");
}

// Passes the values on by position. Four of them are strings, so swapping two would still compile
// and only show up as failing comparisons.
APIRequest makeRequest(std::string reqId, std::string method, std::string url, std::string body,
                       HeaderMap headers = {}) {
  return APIRequest{std::move(reqId), std::move(method), std::move(url), std::move(body), std::move(headers)};
}

// Members that the writer leaves out must come back as their defaults, which is why an empty
// request survives the trip. The length 15 in the second row keeps the leading NUL, where a plain
// C string would end: seven single-byte characters, three bytes for U+2028, a space and four for
// the emoji.
TEST(JsonWriter, WhatIsWrittenReadsBackTheSame) {
  const APIRequest requests[] = {
      makeRequest("1", "GET", "https://h/x", "", {{"A", ""}}),
      makeRequest("2", "post", "u", std::string("\x00<>&\"\\\n\xE2\x80\xA8 😀", 15), {{"K\x01", "v\t"}}),
      APIRequest{},
  };
  for (const auto& request : requests) {
    APIRequest back;
    EXPECT_EQ(readAPIRequest(toJson(request), back), std::nullopt);
    EXPECT_EQ(back, request);
  }
}

struct ReadCase {
  std::string input;
  // Compared even when an error is expected, so it states what the reader leaves behind after a
  // failure.
  APIRequest expected;
  std::optional<Kind> error;
};

void expectRead(const ReadCase& c) {
  APIRequest got;
  const auto error = readAPIRequest(c.input, got);
  // Reduces the error to its kind, so that success and failure are compared in one step and the
  // wording of messages stays free.
  EXPECT_EQ(error ? std::optional<Kind>(error->kind) : std::nullopt, c.error) << c.input;
  EXPECT_EQ(got, c.expected) << c.input;
  if (error) {
    EXPECT_FALSE(error->message.empty());
  }
}

// Member names match in any case, and unknown members are skipped whatever their value. Of
// duplicates the last one wins: a second headers object replaces the first instead of merging, so
// only B remains, and a later null clears an earlier method. A null header value still creates the
// entry, with an empty string. Reading stops after the first value, so the garbage behind it is no
// error.
TEST(JsonReader, MembersNamesAndNulls) {
  const ReadCase cases[] = {
      {R"({"req_id":"1","method":"GET","url":"http://x/","body":"b","headers":{"A":"1","b":""}})",
       makeRequest("1", "GET", "http://x/", "b", {{"A", "1"}, {"b", ""}}), std::nullopt},
      {R"({"REQ_ID":"1","METHOD":"POST","Url":"u","bOdY":"b","HEADERS":{"a":"b"}})",
       makeRequest("1", "POST", "u", "b", {{"a", "b"}}), std::nullopt},
      // Long s and the Kelvin sign fold onto ASCII letters; dotted capital I does not.
      {R"({"header\u017f":{"a":"1"},"req_\u0130d":"x"})", makeRequest("", "", "", "", {{"a", "1"}}), std::nullopt},
      {"{\"HEADER\xC5\xBF\":{\"a\":\"1\"}}", makeRequest("", "", "", "", {{"a", "1"}}), std::nullopt},
      {R"({"extra":[1,{"a":[]},"s"],"x":{"y":null},"n":-5e3,"t":true,"z":null,"method":"GET"})",
       makeRequest("", "GET", "", ""), std::nullopt},
      {R"({"method":null,"url":null,"headers":null})", APIRequest{}, std::nullopt},
      {R"({"headers":{"A":null}})", makeRequest("", "", "", "", {{"A", ""}}), std::nullopt},
      {R"({"method":"a","METHOD":"b","headers":{"A":"1"},"headers":{"B":"2"}})",
       makeRequest("", "b", "", "", {{"B", "2"}}), std::nullopt},
      {R"({"method":"a","method":null})", APIRequest{}, std::nullopt},
      {R"({"method":"GET"} trailing [garbage)", makeRequest("", "GET", "", ""), std::nullopt},
      {" \r\n\tnull", APIRequest{}, std::nullopt},
      {"{}", APIRequest{}, std::nullopt},
  };
  for (const auto& c : cases) expectRead(c);
}

// A wrong type is reported, but reading goes on: {"method":5,"url":"u"} fails with Kind::Type and
// still fills the url. Inside headers only the bad entry is lost, so A:1 disappears and B stays. A
// top-level value that is neither an object nor null leaves the request empty.
TEST(JsonReader, TypeErrorsStillFillTheOtherMembers) {
  const ReadCase cases[] = {
      {R"({"method":5,"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"method":true,"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"body":{"a":[1]},"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"req_id":["x"],"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"headers":{"A":1,"B":"2"},"url":"u"})", makeRequest("", "", "u", "", {{"B", "2"}}), Kind::Type},
      {R"({"headers":{"A":{"x":"y"}},"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"headers":"A: 1","url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {R"({"headers":[],"url":"u"})", makeRequest("", "", "u", ""), Kind::Type},
      {"[]", APIRequest{}, Kind::Type},
      {R"([{"method":"GET"}])", APIRequest{}, Kind::Type},
      {R"("GET")", APIRequest{}, Kind::Type},
      {"42", APIRequest{}, Kind::Type},
      {"false", APIRequest{}, Kind::Type},
  };
  for (const auto& c : cases) expectRead(c);
}

// Input that is empty or only whitespace counts as a syntax error, not as an empty request. What
// the request holds afterwards is not checked, so callers can take no promise from this test.
TEST(JsonReader, SyntaxErrors) {
  for (const char* input : {"", "  \n\t ", "{", R"({"method":})", R"({"method":"GET",})", "nul", R"({"method":"GET")",
                            "{'method':'GET'}", R"({"method" "GET"})", R"({"body":"\x"})", R"({"body":"\u12"})",
                            "{\"body\":\"a\nb\"}", R"({"method":"GET"]})"}) {
    APIRequest got;
    const auto error = readAPIRequest(input, got);
    ASSERT_TRUE(error.has_value()) << input;
    EXPECT_EQ(error->kind, Kind::Syntax) << input;
  }
}

TEST(JsonReader, TextRepair) {
  const std::string r = kReplacement;
  struct Case {
    std::string input;  // the JSON text of "body"
    std::string body;
  };
  // The length 6 counts two bytes for é, three for U+2028 and one for the NUL. The literals with
  // raw bytes are split because a letter such as b right after \xff would be read as another hex
  // digit.
  const Case cases[] = {
      {R"(\ud83d\ude00)", "😀"},
      {R"(\uD83D\uDE00)", "😀"},
      {R"(\ud800)", r},
      {R"(\ud800\u0041)", r + "A"},
      {R"(\udc00x)", r + "x"},
      {R"(\ude00\ud83d)", r + r},
      {R"(\ud800\ud83d\ude00)", r + "😀"},
      {R"(\ud800\n)", r + "\n"},
      {R"(\ud800\\ud800)", r + "\\ud800"},
      {R"(\\ud800)", "\\ud800"},
      {R"(\u00e9\u2028\u0000)", std::string("é\xE2\x80\xA8\0", 6)},
      {"a\xff"
       "b\xe2\x9c"
       "c\xed\xa0\x80",
       "a" + r + "b" + r + r + "c" + r + r + r},
      {"✅ \xEF\xBF\xBD", "✅ \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    APIRequest got;
    // The url ends in a lone surrogate just before its closing quote, so every row also shows that
    // a repair in one member does not spill into the next.
    const std::string input = R"({"url":"\ud800","body":")" + c.input + R"("})";
    EXPECT_EQ(readAPIRequest(input, got), std::nullopt) << c.input;
    EXPECT_EQ(got.Body, c.body) << c.input;
    EXPECT_EQ(got.URL, r);
  }

  APIRequest got;
  EXPECT_EQ(readAPIRequest(R"({"headers":{"X-\udfff":"\ud800"},"met\u0068od":"GET"})", got), std::nullopt);
  EXPECT_EQ(got, makeRequest("", "GET", "", "", {{"X-" + r, r}}));
  // Reads into the request used above, so only the headers are compared. Here the broken text is
  // raw bytes, one in the name and one in the value, each giving one U+FFFD.
  EXPECT_EQ(readAPIRequest("{\"headers\":{\"X-\xff\":\"\xc3\"}}", got), std::nullopt);
  EXPECT_EQ(got.Headers, (HeaderMap{{"X-" + r, r}}));
}

TEST(JsonReader, DeepNestingInsideAnUnknownMember) {
  // nested(2) gives {"x":[[]],"method":"GET"}. The method behind the arrays shows that reading
  // resumes correctly once they are skipped.
  const auto nested = [](int depth) {
    return R"({"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(,"method":"GET"})";
  };
  APIRequest got;
  EXPECT_EQ(readAPIRequest(nested(5000), got), std::nullopt);
  EXPECT_EQ(got.Method, "GET");
  // Skipped values count towards a depth limit too. The test only requires it to lie somewhere
  // from 5000 up to below 20000 levels.
  const auto tooDeep = readAPIRequest(nested(20000), got);
  ASSERT_TRUE(tooDeep.has_value());
  EXPECT_EQ(tooDeep->kind, Kind::Syntax);
}

// Drives a stream with the given chunks and the end of the stream; returns what it gave.
struct StreamResult {
  std::vector<APIRequest> values;
  // The answer of finishClean; it stays false when an error ended the run before the last chunk.
  bool clean = false;
  std::optional<Kind> error;
};

StreamResult drive(const std::vector<std::string>& chunks) {
  APIRequestStream stream;
  StreamResult result;
  // Collects values until the stream reports something else, and returns that status. One chunk
  // can complete several values, so a single call to next would not be enough.
  const auto drain = [&] {
    for (;;) {
      auto n = stream.next();
      if (n.status == APIRequestStream::Status::Value) {
        result.values.push_back(std::move(n.value));
        continue;
      }
      if (n.status == APIRequestStream::Status::Error) result.error = n.error.kind;
      return n.status;
    }
  };
  for (const auto& chunk : chunks) {
    stream.feed(chunk);
    if (drain() == APIRequestStream::Status::Error) return result;
  }
  // Marks the end of the input. The stream can no longer ask for more after this, so the last
  // drain has to stop at End or Error.
  result.clean = stream.finishClean();
  const auto last = drain();
  EXPECT_TRUE(last == APIRequestStream::Status::End || last == APIRequestStream::Status::Error);
  return result;
}

// The cuts fall inside names, numbers, literals, escapes, between the halves of a surrogate pair
// and within UTF-8 sequences, so the stream must carry partial state over each of them. The null
// is followed directly by a brace: values need no separator.
TEST(RequestStream, ValuesSplitAnywhereArriveIntact) {
  const std::string text =
      " {\"req_id\":\"1\",\"method\":\"GET\",\"url\":\"http://127.0.0.1/\",\"n\":12345,\"headers\":{\"A\":\"x\"}}\n"
      "{\"REQ_ID\":\"2\",\"body\":\"\\ud83d\\ude00 \\ud800 \\\\ud800 \xc3\xa9\xff\"}\t\r\n"
      "null{\"req_id\":\"3\",\"x\":[[{\"y\":-1.5e-3}]]} \n";
  const std::vector<APIRequest> expected = {
      makeRequest("1", "GET", "http://127.0.0.1/", "", {{"A", "x"}}),
      makeRequest("2", "", "", "", {}),
      APIRequest{},
      makeRequest("3", "", "", ""),
  };
  auto withBody = expected;
  withBody[1].Body = "😀 " + kReplacement + " \\ud800 é" + kReplacement;

  // Runs up to and including the size, so the first and the last round feed one empty chunk.
  for (std::size_t split = 0; split <= text.size(); ++split) {
    const auto result = drive({text.substr(0, split), text.substr(split)});
    EXPECT_EQ(result.values, withBody) << "split at " << split;
    EXPECT_TRUE(result.clean) << "split at " << split;
    EXPECT_EQ(result.error, std::nullopt) << "split at " << split;
  }
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(drive(bytes).values, withBody);
}

// A request is handed out as soon as its closing brace has arrived, without waiting for the next
// one. NeedMore is no failure: the half-read second request is kept and completed by the next
// feed.
TEST(RequestStream, EachValueIsAvailableOnceComplete) {
  APIRequestStream stream;
  stream.feed(R"({"req_id":"1"})");
  auto first = stream.next();
  ASSERT_EQ(first.status, APIRequestStream::Status::Value);
  EXPECT_EQ(first.value.ReqID, "1");
  EXPECT_EQ(stream.next().status, APIRequestStream::Status::NeedMore);
  stream.feed(R"( {"req_id":)");
  EXPECT_EQ(stream.next().status, APIRequestStream::Status::NeedMore);
  stream.feed(R"("2"})");
  EXPECT_EQ(stream.next().value.ReqID, "2");
}

// The values column counts the requests handed out before the failure. A request with a wrongly
// typed member is not handed out at all, unlike in the one-shot reader, which fills in the rest,
// and the well-formed request behind it is not reached either.
TEST(RequestStream, EndsAndFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::size_t values;
    bool clean;
    std::optional<Kind> error;
  };
  const Case cases[] = {
      {"empty body", {}, 0, true, std::nullopt},
      {"whitespace only", {" \n\t\r "}, 0, true, std::nullopt},
      {"trailing whitespace", {"{}\n", "\n  "}, 1, true, std::nullopt},
      {"bare null", {"null"}, 1, true, std::nullopt},
      {"cut off in a value", {R"({"req_id":"1"} {"req_)"}, 1, false, Kind::Syntax},
      {"cut off after a lone surrogate", {R"({"body":"\ud800)"}, 0, false, Kind::Syntax},
      {"cut off in a literal", {"{} nul"}, 1, false, Kind::Syntax},
      {"comma between values", {R"({"req_id":"1"},{"req_id":"2"})"}, 1, false, Kind::Syntax},
      {"array of values", {R"([{"req_id":"1"})"}, 0, false, Kind::Type},
      {"string value", {R"({} "x" {})"}, 1, false, Kind::Type},
      {"number at the end", {"{} 5"}, 1, false, Kind::Type},
      {"number then more", {"5 {}"}, 0, false, Kind::Type},
      {"wrong member type", {R"({"headers":{"A":1}} {"req_id":"2"})"}, 0, false, Kind::Type},
      {"malformed", {R"({"a" 1} {})"}, 0, false, Kind::Syntax},
  };
  for (const auto& c : cases) {
    const auto result = drive(c.chunks);
    EXPECT_EQ(result.values.size(), c.values) << c.name;
    EXPECT_EQ(result.clean, c.clean) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

// The first request is delivered before the comma fails. From then on the stream repeats the same
// error, even after a well-formed request is fed, because it does not look for a new starting
// point.
TEST(RequestStream, AnErrorIsFinal) {
  APIRequestStream stream;
  stream.feed(R"({"req_id":"1"},{"req_id":"2"})");
  EXPECT_EQ(stream.next().status, APIRequestStream::Status::Value);
  const auto failed = stream.next();
  ASSERT_EQ(failed.status, APIRequestStream::Status::Error);
  stream.feed(R"( {"req_id":"3"})");
  EXPECT_EQ(stream.next().status, APIRequestStream::Status::Error);
  EXPECT_FALSE(stream.finishClean());
  const auto still = stream.next();
  EXPECT_EQ(still.status, APIRequestStream::Status::Error);
  EXPECT_EQ(still.error.message, failed.error.message);
}

// A name without values folds to an empty string instead of vanishing, just like a name with one
// empty value. Empty values keep their separator, so {"", "x"} becomes ",x".
TEST(HeaderFolding, JoinsValuesWithTheSeparator) {
  const atg::MultiHeaderMap headers = {
      {"Set-Cookie", {"a=1", "b=2"}}, {"X-One", {"v"}}, {"X-Empty", {""}}, {"X-Gap", {"", "x"}}, {"X-None", {}}};
  EXPECT_EQ(atg::HeaderMapToStringMap(headers),
            (HeaderMap{{"Set-Cookie", "a=1,b=2"}, {"X-One", "v"}, {"X-Empty", ""}, {"X-Gap", ",x"}, {"X-None", ""}}));
  EXPECT_EQ(atg::HeaderMapToStringMap(headers, ", ").at("Set-Cookie"), "a=1, b=2");
  EXPECT_TRUE(atg::HeaderMapToStringMap({}).empty());
}

}  // namespace
}  // namespace tavrin::relay
