#include "console/held_lines.hpp"

#include <zlib.h>

#include <utility>

namespace tavrin::gui {

// A gzip member being written.
struct HeldLines::Deflate {
  z_stream stream{};
  // The fastest level: the text of log lines still shrinks to about a tenth. It fails only when
  // memory runs out, and then nothing is written: the page gets no held lines, and still starts.
  bool ready = deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  Deflate() = default;
  ~Deflate() {
    if (ready) deflateEnd(&stream);
  }
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;

  // Compresses `bytes` onto `out`; with `finish`, also ends the member.
  void run(std::string_view bytes, bool finish, std::string& out) {
    if (!ready) return;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    char buffer[16384];
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || (finish && result != Z_STREAM_END));
  }
};

namespace {

// Whether every escape in `line` begins a colour code that ends within it.
bool hasOnlyColourCodes(std::string_view line) {
  for (std::size_t at = line.find('\x1b'); at != std::string_view::npos; at = line.find('\x1b', at)) {
    std::size_t end = at + 1;
    if (end == line.size() || line[end] != '[') return false;
    ++end;
    while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) ++end;
    if (end == line.size() || line[end] != 'm') return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

HeldLines::HeldLines() : deflate_(std::make_unique<Deflate>()) {}
HeldLines::~HeldLines() = default;

bool HeldLines::hold(std::string_view line) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  static constexpr std::size_t kCompressAt = std::size_t{64} << 10;
  std::lock_guard lock(mutex_);
  if (taken_) return false;
  if (colourCodesOnly_) colourCodesOnly_ = hasOnlyColourCodes(line);
  for (std::size_t nul = line.find('\0'); nul != std::string_view::npos; nul = line.find('\0')) {
    pending_.append(line.substr(0, nul));
    pending_.append(kReplacement);
    line.remove_prefix(nul + 1);
  }
  pending_.append(line);
  pending_.push_back('\0');
  if (pending_.size() >= kCompressAt) {
    deflate_->run(pending_, false, compressed_);
    pending_.clear();
  }
  return true;
}

HeldLines::Taken HeldLines::take() {
  std::lock_guard lock(mutex_);
  taken_ = true;
  deflate_->run(pending_, true, compressed_);
  pending_ = {};
  deflate_ = std::make_unique<Deflate>();  // a later call gives an empty member
  return {.compressed = std::exchange(compressed_, {}), .colourCodesOnly = std::exchange(colourCodesOnly_, true)};
}

}  // namespace tavrin::gui
