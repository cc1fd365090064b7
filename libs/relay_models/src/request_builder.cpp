/*
 * Turns parser events into the fields of one APIRequest. Pieces of a key or string gather in text_
 * until the closing event, which either selects the member or header name or stores the value
 * there. depth_ and member_ say where the parser stands; a container that has no place in the
 * record is counted in skipDepth_ instead, and events inside it are ignored. After each value the
 * caller takes the record and the type error separately.
 */
#include "request_builder.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tavrin::relay::detail {
namespace {

// Replaces each byte that is not part of valid UTF-8 with U+FFFD.
std::string repairUtf8(std::string text) {
  const auto ascii = [](unsigned char c) { return c < 0x80; };
  if (std::all_of(text.begin(), text.end(), ascii)) return text;

  std::string repaired;
  // A replaced byte grows from one byte to three, so the 8 spare bytes cover four replacements
  // before the string must grow.
  repaired.reserve(text.size() + 8);
  text::utf8::decode(
      text, [&repaired](unsigned char c) { repaired.push_back(static_cast<char>(c)); },
      [&repaired](std::string_view sequence) { repaired.append(sequence); },
      [&repaired] { repaired.append("\xEF\xBF\xBD"); });
  return repaired;
}

// Simple case folding onto ASCII lower case: ASCII letters, plus the only two non-ASCII
// characters that fold onto ASCII letters, KELVIN SIGN (k) and LATIN SMALL LETTER LONG S (s).
// Returns false when the name holds any other non-ASCII character.
bool foldName(std::string_view name, std::string& folded) {
  folded.clear();
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      folded.push_back(text::toLowerAscii(static_cast<char>(c)));
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A
      folded.push_back('k');
      // The loop's own step takes the third byte. Near the end of the name substr is merely
      // shorter and does not match.
      i += 2;
    } else if (name.substr(i, 2) == "\xC5\xBF") {  // U+017F
      folded.push_back('s');
      i += 1;
    } else {
      return false;
    }
  }
  return true;
}

// The numbers must follow the order of the Member enum, as on_key casts them to Member and
// wrongType casts back.
constexpr std::array<std::pair<std::string_view, int>, 5> kMembers = {
    {{"req_id", 0}, {"method", 1}, {"url", 2}, {"body", 3}, {"headers", 4}}};

// Tries the exact names first, which avoids building a folded copy in the usual case. "Req_ID"
// matches in the second pass and gives 0.
int memberIndex(std::string_view name) {
  for (const auto& [known, index] : kMembers) {
    if (name == known) return index;
  }
  std::string folded;
  if (!foldName(name, folded)) return -1;
  for (const auto& [known, index] : kMembers) {
    if (folded == known) return index;
  }
  return -1;
}

// Member::Unknown is 5, one past the table, and gets the general word.
std::string_view memberName(int index) {
  return index >= 0 && index < static_cast<int>(kMembers.size()) ? kMembers[static_cast<std::size_t>(index)].first
                                                                 : std::string_view("member");
}

}  // namespace

APIRequest RequestBuilder::takeRecord() {
  APIRequest taken = std::move(record_);
  record_ = APIRequest{};
  // A parse that stopped midway leaves these set, so they are reset here rather than relied on to
  // have returned to 0.
  depth_ = 0;
  skipDepth_ = 0;
  member_ = Member::Unknown;
  return taken;
}

std::optional<ReadError> RequestBuilder::takeTypeError() { return std::exchange(typeError_, std::nullopt); }

std::string* RequestBuilder::stringTarget() {
  // Creates the entry if needed, so a repeated header name keeps its last value.
  if (depth_ == 2) return &record_.Headers[headerName_];
  if (depth_ != 1) return nullptr;
  switch (member_) {
    case Member::ReqID: return &record_.ReqID;
    case Member::Method: return &record_.Method;
    case Member::URL: return &record_.URL;
    case Member::Body: return &record_.Body;
    default: return nullptr;
  }
}

// Keeps the first error only, and returns true so that the remaining members are still read. A
// number for the body gives "cannot read a JSON number into APIRequest.body, which takes a
// string".
bool RequestBuilder::wrongType(const char* kind, error_code& ec) {
  if (!typeError_) {
    std::string where = "APIRequest";
    if (depth_ >= 1) where.append(".").append(memberName(static_cast<int>(member_)));
    if (depth_ == 2) where += " value";
    const bool wantsObject = depth_ == 0 || (depth_ == 1 && member_ == Member::Headers);
    const char* wanted = wantsObject ? "object" : "string";
    typeError_ = ReadError{ReadError::Kind::Type,
                           std::string("cannot read a JSON ") + kind + " into " + where + ", which takes a " + wanted};
  }
  if (depth_ == 0 && stopOnWrongTopLevel_) {
    ec = boost::json::error::exception;  // stops the parser; typeError() tells why
    return false;
  }
  return true;
}

bool RequestBuilder::scalar(const char* kind, error_code& ec) {
  // Anything may stand under an unknown member, so that is no error. At depth 0 member_ is Unknown
  // too, hence the test of depth_.
  if (skipping() || (depth_ == 1 && member_ == Member::Unknown)) return true;
  return wrongType(kind, ec);
}

bool RequestBuilder::startSkipping(const char* kind, bool wrong, error_code& ec) {
  // Counts the container just opened. It is skipped to its end even when it is an error, and
  // depth_ stays as it was.
  skipDepth_ = 1;
  return wrong ? wrongType(kind, ec) : true;
}

bool RequestBuilder::on_object_begin(error_code& ec) {
  if (skipping()) {
    ++skipDepth_;
    return true;
  }
  if (depth_ == 0 || (depth_ == 1 && member_ == Member::Headers)) {
    if (depth_ == 1) record_.Headers.clear();  // a later "headers" member replaces an earlier one
    ++depth_;
    return true;
  }
  // Depth 0 was handled above, so this is a header value or a member other than "headers"; only an
  // unknown member may hold an object.
  return startSkipping("object", depth_ == 2 || member_ != Member::Unknown, ec);
}

bool RequestBuilder::on_array_begin(error_code& ec) {
  if (skipping()) {
    ++skipDepth_;
    return true;
  }
  // No field takes an array, so one is accepted only under an unknown member.
  return startSkipping("array", depth_ != 1 || member_ != Member::Unknown, ec);
}

// The parser reports ends in matching order, so one counter is enough: skipping [[1]] takes
// skipDepth_ through 1, 2, 1, 0.
bool RequestBuilder::closeContainer() {
  if (skipping()) {
    --skipDepth_;
  } else {
    --depth_;
  }
  return true;
}

bool RequestBuilder::on_key_part(string_view s, std::size_t, error_code&) {
  if (!skipping()) text_.append(s.data(), s.size());
  return true;
}

bool RequestBuilder::on_key(string_view s, std::size_t, error_code&) {
  if (skipping()) return true;
  text_.append(s.data(), s.size());
  if (depth_ == 1) {
    const int index = memberIndex(text_);
    member_ = index < 0 ? Member::Unknown : static_cast<Member>(index);
  } else {
    // Repaired only once complete, because a UTF-8 sequence may be split between two parts.
    headerName_ = repairUtf8(std::move(text_));
  }
  // A moved-from string has unspecified content, so it is cleared before the next key or string is
  // gathered.
  text_.clear();
  return true;
}

bool RequestBuilder::on_string_part(string_view s, std::size_t, error_code&) {
  if (!skipping()) text_.append(s.data(), s.size());
  return true;
}

bool RequestBuilder::on_string(string_view s, std::size_t, error_code& ec) {
  if (skipping()) return true;
  text_.append(s.data(), s.size());
  std::string value = std::move(text_);
  text_.clear();
  if (std::string* target = stringTarget()) {
    *target = repairUtf8(std::move(value));
    return true;
  }
  // No field takes a string here: this is the top level, "headers" itself or an unknown member,
  // and scalar tells them apart.
  return scalar("string", ec);
}

// Null is never a type error. As a header value it still creates the entry, with empty text; at
// the top level it changes nothing.
bool RequestBuilder::on_null(error_code&) {
  if (skipping()) return true;
  if (depth_ == 1 && member_ == Member::Headers) {
    record_.Headers.clear();
  } else if (std::string* target = stringTarget()) {
    target->clear();
  }
  return true;
}

}  // namespace tavrin::relay::detail
