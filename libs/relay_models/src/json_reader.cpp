// Reading APIRequest values: one from a text, or many from a byte stream as it arrives.
#include <boost/json/basic_parser_impl.hpp>

#include "relay_models/json.hpp"
#include "request_builder.hpp"
#include "surrogate_filter.hpp"

namespace tavrin::relay {
namespace {

using Parser = boost::json::basic_parser<detail::RequestBuilder>;

boost::json::parse_options parseOptions() {
  boost::json::parse_options options;
  options.max_depth = 10000;          // deep values inside unknown members are still skipped
  options.allow_invalid_utf8 = true;  // stray bytes become U+FFFD, as the builder repairs them
  return options;
}

bool isJsonWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ReadError syntaxError(const boost::json::error_code& ec) {
  if (ec == boost::json::error::incomplete) return ReadError{ReadError::Kind::Syntax, "unexpected end of JSON input"};
  return ReadError{ReadError::Kind::Syntax, "invalid JSON: " + ec.message()};
}

// True when text holds "\\uD" or "\\ud", the start of every surrogate escape.
bool mayHoldSurrogateEscape(std::string_view text) {
  for (auto at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

}  // namespace

std::optional<ReadError> readAPIRequest(std::string_view text, APIRequest& request) {
  std::string filtered;
  if (mayHoldSurrogateEscape(text)) {
    detail::SurrogateFilter filter;
    filter.feed(text, filtered);
    filter.finish(filtered);
    text = filtered;
  }

  Parser parser(parseOptions());
  boost::json::error_code ec;
  parser.write_some(false, text.data(), text.size(), ec);
  request = parser.handler().takeRecord();
  if (ec) return syntaxError(ec);
  return parser.handler().takeTypeError();
}

struct APIRequestStream::Impl {
  Impl() : parser(parseOptions(), true) {}

  detail::SurrogateFilter filter;
  Parser parser;
  std::string pending;  // filtered bytes not yet given to the parser, from offset on
  std::size_t offset = 0;
  bool valueStarted = false;  // a non-whitespace byte reached the parser since the last value
  bool ended = false;
  std::optional<ReadError> failure;

  Next fail(ReadError error) {
    failure = std::move(error);
    pending.clear();
    offset = 0;
    return Next{Status::Error, {}, *failure};
  }

  void noteStarted(std::string_view bytes) {
    for (std::size_t i = 0; !valueStarted && i < bytes.size(); ++i) valueStarted = !isJsonWhitespace(bytes[i]);
  }

  // Feeds the parser what is pending (or the end of input); a Value once one is complete.
  Next parse() {
    static constexpr char kNothing[1] = {};
    const bool atEnd = offset == pending.size();
    const char* data = atEnd ? kNothing : pending.data() + offset;
    const std::size_t size = pending.size() - offset;

    boost::json::error_code ec;
    const std::size_t used = parser.write_some(!atEnd || !ended, data, size, ec);
    noteStarted(std::string_view(data, used));
    offset += used;
    if (offset == pending.size()) {
      pending.clear();
      offset = 0;
    }
    if (ec) {
      // The builder stops the parser itself only for a top-level value of the wrong kind.
      auto typeError = parser.handler().takeTypeError();
      return fail(typeError && ec == boost::json::error::exception ? std::move(*typeError) : syntaxError(ec));
    }
    if (!parser.done()) return Next{Status::NeedMore, {}, {}};
    if (auto typeError = parser.handler().takeTypeError()) return fail(std::move(*typeError));

    Next next{Status::Value, parser.handler().takeRecord(), {}};
    parser.reset();
    valueStarted = false;
    return next;
  }
};

APIRequestStream::APIRequestStream() : impl_(std::make_unique<Impl>()) {}
APIRequestStream::~APIRequestStream() = default;
APIRequestStream::APIRequestStream(APIRequestStream&&) noexcept = default;
APIRequestStream& APIRequestStream::operator=(APIRequestStream&&) noexcept = default;

void APIRequestStream::feed(std::string_view bytes) {
  if (impl_->failure || impl_->ended) return;
  impl_->filter.feed(bytes, impl_->pending);
}

APIRequestStream::Next APIRequestStream::next() {
  Impl& s = *impl_;
  if (s.failure) return Next{Status::Error, {}, *s.failure};
  if (s.offset < s.pending.size()) {
    Next taken = s.parse();
    if (taken.status != Status::NeedMore || s.offset < s.pending.size()) return taken;
  }
  if (!s.ended) return Next{Status::NeedMore, {}, {}};
  if (!s.valueStarted) return Next{Status::End, {}, {}};
  return s.parse();  // the end of input completes a trailing number or shows a value cut off
}

bool APIRequestStream::finishClean() {
  Impl& s = *impl_;
  if (!s.ended) {
    s.ended = true;
    s.filter.finish(s.pending);
  }
  if (s.failure || s.valueStarted) return false;
  for (std::size_t i = s.offset; i < s.pending.size(); ++i) {
    if (!isJsonWhitespace(s.pending[i])) return false;
  }
  return true;
}

}  // namespace tavrin::relay
