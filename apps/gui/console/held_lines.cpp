/*
 * Gathers lines as NUL-ended text, compresses them in pieces and hands over the result once. One
 * mutex covers both calls, so each line is either in the taken text or refused by hold, which
 * tells the caller to send it another way.
 */
#include "console/held_lines.hpp"

#include <utility>

namespace tavrin::gui {

namespace {

// Whether every escape in `line` begins a colour code that ends within it.
bool hasOnlyColourCodes(std::string_view line) {
  for (std::size_t at = line.find('\x1b'); at != std::string_view::npos; at = line.find('\x1b', at)) {
    std::size_t end = at + 1;
    if (end == line.size() || line[end] != '[') return false;
    ++end;
    while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) ++end;
    // "\x1b[1;31m" passes; "\x1b[2K" does not.
    if (end == line.size() || line[end] != 'm') return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

bool HeldLines::hold(std::string_view line) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  static constexpr std::size_t kCompressAt = std::size_t{64} << 10;
  std::lock_guard lock(mutex_);
  if (taken_) return false;
  // One other escape settles the answer, so later lines are not searched.
  if (colourCodesOnly_) colourCodesOnly_ = hasOnlyColourCodes(line);
  for (std::size_t nul = line.find('\0'); nul != std::string_view::npos; nul = line.find('\0')) {
    pending_.append(line.substr(0, nul));
    pending_.append(kReplacement);
    line.remove_prefix(nul + 1);
  }
  pending_.append(line);
  pending_.push_back('\0');
  // Small lines are collected to 64 KiB first, sparing a compressor call for each.
  if (pending_.size() >= kCompressAt) {
    deflate_.write(pending_, false, compressed_);
    pending_.clear();
  }
  return true;
}

HeldLines::Taken HeldLines::take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  // Finishing the stream also writes out text below that threshold.
  deflate_.write(pending_, true, compressed_);  // a later call gives an empty member
  pending_ = {};
  return {.compressed = std::exchange(compressed_, {}), .colourCodesOnly = std::exchange(colourCodesOnly_, true)};
}

}  // namespace tavrin::gui
