#pragma once
// Compression with zlib: a stream written or decoded in pieces, and a whole buffer at once. Serves
// the gzip answers of the clients, the console's held lines and the tray's line store.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace tavrin::utils::zlib {

// The wrapping around the compressed data: zlib's own, or a gzip member.
enum class Format { Zlib, Gzip };

// zlib's own choice between speed and size.
inline constexpr int kDefaultLevel = -1;

class Deflater {
 public:
  // `level` from 1 (fastest) to 9 (smallest), or kDefaultLevel.
  Deflater(Format format, int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `bytes` onto `out`; with `finish`, also ends the stream, and the next call begins
  // another. False when zlib has no memory for the stream; nothing is written then.
  bool write(std::string_view bytes, bool finish, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Inflater {
 public:
  explicit Inflater(Format format);
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Decodes `bytes` onto `out`; streams that follow one another are decoded one after the other.
  // The cause (zlib's words) when the bytes are not valid, or there is no memory to decode them;
  // from then on every call fails.
  std::optional<std::string> read(std::string_view bytes, std::string& out);
  // Whether bytes of a stream have come since the last one ended.
  bool insideStream() const;
  bool failed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One whole stream of `bytes`; nothing when zlib has no memory for it.
std::optional<std::string> compress(std::string_view bytes, Format format, int level);
// The `size` bytes that one whole stream holds; an error when it is damaged, holds another number of
// bytes, or there is no memory to decode it.
Result<std::string> expand(std::string_view compressed, Format format, std::size_t size);

}  // namespace tavrin::utils::zlib
