#include <array>
#include <string>

#include "relay_models/json.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tavrin::relay {
namespace {

// Where JSON text goes: a string, or a counter that measures it first, so that a record's text
// is written once into a string of exactly its size. A record carries a body of up to hundreds
// of MiB, where growing by doubling would copy it several times and leave up to twice the room.
struct Measure {
  std::size_t size = 0;
  void append(std::string_view text) { size += text.size(); }
  void push_back(char) { ++size; }
};

template <class Out>
void appendControlEscape(Out& out, unsigned char c) {
  switch (c) {
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: text::appendUnicodeEscape(out, c);
  }
}

// The bytes copied as they are without a further look: ASCII from 0x20 up, except the escaped.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

template <class Out>
void writeJsonString(Out& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the longest run that needs nothing, then handle the byte that ended it.
    std::size_t run = i;
    while (run < s.size() && kPlainBytes[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.substr(i, run - i));
    i = run;
    if (i == s.size()) break;

    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20) {
        appendControlEscape(out, c);
      } else {  // < > &, kept out of the text so that it is safe inside HTML
        text::appendUnicodeEscape(out, c);
      }
      ++i;
      continue;
    }
    const std::size_t length = text::utf8::sequenceLength(s.substr(i));
    if (length == 0) {
      out.append("\\ufffd");
      ++i;
    } else if (length == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out.append(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");  // line and paragraph separators
      i += 3;
    } else {
      out.append(s.substr(i, length));
      i += length;
    }
  }
  out.push_back('"');
}

// Writes an object: {, then members ,"name":value with no comma before the first, then }.
template <class Out>
class ObjectWriter {
 public:
  explicit ObjectWriter(Out& out) : out_(out) { out_.push_back('{'); }
  void end() { out_.push_back('}'); }

  Out& name(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    writeJsonString(out_, name);
    out_.push_back(':');
    return out_;
  }
  void member(std::string_view name, std::string_view value) { writeJsonString(this->name(name), value); }
  // Empty texts are left out.
  void text(std::string_view name, const std::string& value) {
    if (!value.empty()) member(name, value);
  }
  void headers(const HeaderMap& headers) {
    if (headers.empty()) return;
    ObjectWriter members(name("headers"));
    for (const auto& [header, value] : headers) members.member(header, value);  // names in byte order
    members.end();
  }

 private:
  Out& out_;
  bool first_ = true;
};

template <class Out>
void writeRecord(Out& out, const APIResponse& response) {
  ObjectWriter object(out);
  object.text("req_id", response.ReqID);
  object.text("body", response.Body);
  object.headers(response.Headers);
  if (response.Status != 0) object.name("status").append(std::to_string(response.Status));
  object.text("error", response.Error);
  object.end();
}

template <class Out>
void writeRecord(Out& out, const APIRequest& request) {
  ObjectWriter object(out);
  object.text("req_id", request.ReqID);
  object.text("method", request.Method);
  object.text("url", request.URL);
  object.text("body", request.Body);
  object.headers(request.Headers);
  object.end();
}

template <class Record>
std::string recordJson(const Record& record, bool lineEnd) {
  Measure measure;
  writeRecord(measure, record);
  std::string out;
  out.reserve(measure.size + (lineEnd ? 1 : 0));
  writeRecord(out, record);
  if (lineEnd) out.push_back('\n');
  return out;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) { writeJsonString(out, s); }

std::string toJson(const APIResponse& response) { return recordJson(response, false); }
std::string toJson(const APIRequest& request) { return recordJson(request, false); }
std::string toJsonLine(const APIResponse& response) { return recordJson(response, true); }

}  // namespace tavrin::relay
