#include <array>
#include <string>

#include "relay_models/json.hpp"
#include "relay_models/utf8.hpp"

namespace tavrin::relay {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendControlEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default:
      out.append("\\u00");
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 0xF]);
  }
}

// The bytes copied as they are without a further look: ASCII from 0x20 up, except the escaped.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

// Appends ,"name": before a member; the first member of an object gets no comma.
void appendName(std::string& out, std::string_view name) {
  if (out.back() != '{') out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void appendText(std::string& out, std::string_view name, const std::string& value) {
  if (value.empty()) return;
  appendName(out, name);
  appendJsonString(out, value);
}

void appendHeaders(std::string& out, const HeaderMap& headers) {
  if (headers.empty()) return;
  appendName(out, "headers");
  out.push_back('{');
  for (const auto& [name, value] : headers) {  // std::map orders names by bytes
    if (out.back() != '{') out.push_back(',');
    appendJsonString(out, name);
    out.push_back(':');
    appendJsonString(out, value);
  }
  out.push_back('}');
}

std::size_t headersSize(const HeaderMap& headers) {
  std::size_t size = 0;
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 6;
  return size;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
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
        out.append("\\u00");
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 0xF]);
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequenceLength(s.substr(i));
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

std::string toJson(const APIResponse& response) {
  std::string out;
  out.reserve(64 + response.ReqID.size() + response.Body.size() + response.Error.size() +
              headersSize(response.Headers));
  out.push_back('{');
  appendText(out, "req_id", response.ReqID);
  appendText(out, "body", response.Body);
  appendHeaders(out, response.Headers);
  if (response.Status != 0) {
    appendName(out, "status");
    out.append(std::to_string(response.Status));
  }
  appendText(out, "error", response.Error);
  out.push_back('}');
  return out;
}

std::string toJson(const APIRequest& request) {
  std::string out;
  out.reserve(64 + request.ReqID.size() + request.Method.size() + request.URL.size() +
              request.Body.size() + headersSize(request.Headers));
  out.push_back('{');
  appendText(out, "req_id", request.ReqID);
  appendText(out, "method", request.Method);
  appendText(out, "url", request.URL);
  appendText(out, "body", request.Body);
  appendHeaders(out, request.Headers);
  out.push_back('}');
  return out;
}

}  // namespace tavrin::relay
