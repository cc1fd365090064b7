#include "utils/zlib.hpp"

#include <zlib.h>

#include <algorithm>

namespace tavrin::utils::zlib {
namespace {

// zlib counts its input in `uInt`; longer input goes in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
constexpr std::size_t kOutputStep = 16384;

int windowBits(Format format) { return format == Format::Gzip ? 16 + MAX_WBITS : MAX_WBITS; }

Bytef* input(std::string_view bytes) { return reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data())); }

}  // namespace

struct Deflater::State {
  z_stream stream{};
  bool ready = false;
  State(Format format, int level) {
    ready = deflateInit2(&stream, level, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~State() {
    if (ready) deflateEnd(&stream);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Deflater::Deflater(Format format, int level) : state_(std::make_unique<State>(format, level)) {}
Deflater::~Deflater() = default;

bool Deflater::write(std::string_view bytes, bool finish, std::string& out) {
  z_stream& stream = state_->stream;
  if (!state_->ready) return false;
  char buffer[kOutputStep];
  do {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    const bool last = piece == bytes.size();
    stream.next_in = input(bytes);
    stream.avail_in = static_cast<uInt>(piece);
    const int flush = finish && last ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      result = deflate(&stream, flush);
      if (result == Z_STREAM_ERROR) return false;
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  if (finish) deflateReset(&stream);
  return true;
}

struct Inflater::State {
  z_stream stream{};
  bool ready = false;
  bool insideStream = false;
  bool failed = false;
  explicit State(Format format) { ready = inflateInit2(&stream, windowBits(format)) == Z_OK; }
  ~State() {
    if (ready) inflateEnd(&stream);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Decodes one piece that zlib can count; the cause when it fails.
  std::optional<std::string> decode(std::string_view bytes, std::string& out) {
    stream.next_in = input(bytes);
    stream.avail_in = static_cast<uInt>(bytes.size());
    if (stream.avail_in > 0) insideStream = true;
    char buffer[kOutputStep];
    while (true) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      const int result = inflate(&stream, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - stream.avail_out);
      if (result == Z_STREAM_END) {
        inflateReset(&stream);
        insideStream = stream.avail_in > 0;
        if (!insideStream) return std::nullopt;
        continue;
      }
      if (result == Z_OK && stream.avail_out == 0) continue;  // more output is pending
      if (result == Z_OK || (result == Z_BUF_ERROR && stream.avail_in == 0)) return std::nullopt;
      failed = true;
      return stream.msg != nullptr ? stream.msg : "invalid data";
    }
  }
};

Inflater::Inflater(Format format) : state_(std::make_unique<State>(format)) {}
Inflater::~Inflater() = default;

std::optional<std::string> Inflater::read(std::string_view bytes, std::string& out) {
  State& state = *state_;
  if (!state.ready) state.failed = true;
  if (state.failed) return state.ready ? "invalid data" : "insufficient memory";
  do {
    const std::size_t piece = std::min(bytes.size(), kMaxPiece);
    if (auto cause = state.decode(bytes.substr(0, piece), out)) return cause;
    bytes.remove_prefix(piece);
  } while (!bytes.empty());
  return std::nullopt;
}

bool Inflater::insideStream() const { return state_->insideStream; }

bool Inflater::failed() const { return state_->failed; }

std::optional<std::string> compress(std::string_view bytes, Format format, int level) {
  std::string out;
  out.reserve(compressBound(static_cast<uLong>(bytes.size())));
  if (!Deflater(format, level).write(bytes, true, out)) return std::nullopt;
  return out;
}

Result<std::string> expand(std::string_view compressed, Format format, std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  Inflater inflater(format);
  if (auto cause = inflater.read(compressed, bytes)) return Error{"zlib: " + *cause};
  if (inflater.insideStream()) return Error{"zlib: the stream is cut short"};
  if (bytes.size() != size)
    return Error{"zlib: " + std::to_string(bytes.size()) + " bytes where " + std::to_string(size) + " were stored"};
  return bytes;
}

}  // namespace tavrin::utils::zlib
