#include "surrogate_filter.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace tavrin::relay::detail {
namespace {

constexpr std::string_view kReplacement = "\\ufffd";

unsigned codeUnit(std::string_view escape) {  // escape is "\uXXXX", all hex
  unsigned value = 0;
  for (char c : escape.substr(2)) value = value * 16 + static_cast<unsigned>(text::hexValue(c));
  return value;
}

// The position of the first '"' or '\\' at or after from, or the size of s.
std::size_t findQuoteOrBackslash(std::string_view s, std::size_t from) {
  const std::size_t quote = std::min(s.find('"', from), s.size());
  return std::min(s.substr(0, quote).find('\\', from), quote);
}

bool isHigh(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void SurrogateFilter::feed(std::string_view bytes, std::string& out) {
  out.reserve(out.size() + bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::Outside || (state_ == State::InString && high_.empty())) {
      // Fast path: copy plain bytes up to the next byte that may change the state.
      const std::size_t end =
          state_ == State::Outside ? std::min(bytes.find('"', i), bytes.size()) : findQuoteOrBackslash(bytes, i);
      out.append(bytes.substr(i, end - i));
      i = end;
      if (i == bytes.size()) break;
    }
    take(bytes[i], out);
    ++i;
  }
}

void SurrogateFilter::finish(std::string& out) {
  out.append(high_);
  out.append(held_);
  high_.clear();
  held_.clear();
  state_ = State::Outside;
}

void SurrogateFilter::releaseHighAsReplacement(std::string& out) {
  if (high_.empty()) return;
  out.append(kReplacement);
  high_.clear();
}

void SurrogateFilter::take(char c, std::string& out) {
  switch (state_) {
    case State::Outside:
      out.push_back(c);
      if (c == '"') state_ = State::InString;
      return;
    case State::InString:
      if (c == '\\') {
        held_.push_back(c);
        state_ = State::Escape;
        return;
      }
      releaseHighAsReplacement(out);  // anything but an escape ends the hope of a pair
      out.push_back(c);
      if (c == '"') state_ = State::Outside;
      return;
    case State::Escape:
      held_.push_back(c);
      if (c == 'u') {
        state_ = State::Unicode;
        return;
      }
      releaseHighAsReplacement(out);
      out.append(held_);
      held_.clear();
      state_ = State::InString;
      return;
    case State::Unicode:
      held_.push_back(c);
      if (text::hexValue(c) < 0) {  // malformed escape: pass it on for the parser to reject
        out.append(high_);
        out.append(held_);
        high_.clear();
        held_.clear();
        state_ = State::InString;
        return;
      }
      if (held_.size() == 6) completeUnicode(out);
      return;
  }
}

void SurrogateFilter::completeUnicode(std::string& out) {
  const unsigned unit = codeUnit(held_);
  state_ = State::InString;
  if (!high_.empty()) {
    if (isLow(unit)) {  // a valid pair
      out.append(high_);
      out.append(held_);
      high_.clear();
      held_.clear();
      return;
    }
    releaseHighAsReplacement(out);
  }
  if (isHigh(unit)) {
    high_ = std::move(held_);
  } else if (isLow(unit)) {
    out.append(kReplacement);
  } else {
    out.append(held_);
  }
  held_.clear();
}

}  // namespace tavrin::relay::detail
