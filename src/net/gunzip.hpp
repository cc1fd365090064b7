#pragma once
// Streaming gzip decoder for answers the client asked to be compressed, and the two steps both
// clients take with it: setting it up from the answer's head, and decoding the body part by part.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "net/client.hpp"
#include "utils/result.hpp"
#include "utils/zlib.hpp"

namespace tavrin::net {

class Gunzip {
 public:
  // Decodes the next compressed bytes; the output may be empty while a block is incomplete.
  // Concatenated members are decoded one after another.
  utils::Result<std::string> feed(std::string_view compressed);
  // Ends the input: an empty string, or a failure when it stopped inside a member.
  utils::Result<std::string> finish();

 private:
  utils::zlib::Inflater inflater_{utils::zlib::Format::Gzip};
};

// For the answer to a request that asked for gzip: when the answer is gzip-encoded, takes
// Content-Encoding and Content-Length off its headers (the caller gets the decoded body) and
// returns its decoder; otherwise null.
std::unique_ptr<Gunzip> takeGzipEncoding(Headers& headers);

// The next decoded part of a body: the raw parts that readRaw gives (an empty one marks the end),
// through gunzip until bytes come out or the body ends, which gives an empty string. Failures
// carry their cause alone.
template <class ReadRaw>
boost::asio::awaitable<utils::Result<std::string>> readGunzipped(Gunzip& gunzip, ReadRaw readRaw) {
  for (;;) {
    auto raw = co_await readRaw();
    if (!raw) co_return raw;
    if (raw->empty()) co_return gunzip.finish();
    auto decoded = gunzip.feed(raw.value());
    if (!decoded || !decoded->empty()) co_return decoded;
  }
}

// The next part of a body, through gunzip unless it is null. Not a coroutine itself, so that a
// plain body's part costs no frame of its own.
template <class ReadRaw>
boost::asio::awaitable<utils::Result<std::string>> readDecoded(Gunzip* gunzip, ReadRaw readRaw) {
  if (gunzip == nullptr) return readRaw();
  return readGunzipped(*gunzip, std::move(readRaw));
}

}  // namespace tavrin::net
