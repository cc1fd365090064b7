// The Reply helpers and the translation of a Reply into the steps that write it.
#include <fmt/format.h>
#include <boost/beast/http/status.hpp>

#include "support/gzip.hpp"
#include "support/test_server.hpp"

namespace tavrin::testing {
namespace http = boost::beast::http;

Reply Reply::text(int status, std::string body, std::string contentType) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Content-Type", std::move(contentType)});
  r.body = std::move(body);
  return r;
}

Reply Reply::json(int status, std::string body) { return text(status, std::move(body), "application/json"); }

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// Keeps the body plain and only sets the flag: replySteps compresses it and writes the
// Content-Encoding line itself.
Reply Reply::gzipped(std::string body, std::string contentType) {
  Reply r = text(200, std::move(body), std::move(contentType));
  r.gzip = true;
  return r;
}

// Leaves the gzip flag off so that replySteps sends these bytes untouched, which is why the header
// is added by hand. The explicit length of 16 is needed because the bytes contain NULs.
Reply Reply::corruptGzip() {
  Reply r = text(200, {});
  r.headers.push_back({"Content-Encoding", "gzip"});
  // A valid gzip header followed by a deflate block of a reserved type.
  r.body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff\xff\xff\xff", 16);
  return r;
}

// The size applies to the header value alone; the whole head comes out somewhat longer.
Reply Reply::oversizedHead(std::size_t bytes) {
  Reply r;
  r.headers.push_back({"X-Filler", std::string(bytes, 'a')});
  return r;
}

// A reply with steps bypasses the status, headers, framing and faults in replySteps. The bytes go
// out as given, followed by a close step unless keepAlive is set.
Reply Reply::raw(std::string bytes, bool keepAlive) {
  Reply r;
  r.steps.push_back(Step::write(std::move(bytes)));
  r.keepAlive = keepAlive;
  return r;
}

namespace {

// A reason set on the reply wins. Otherwise 404 gives "Not Found", and a code Beast does not know,
// such as 299, gives "Unknown".
std::string reasonPhrase(const Reply& reply) {
  if (!reply.reason.empty()) return reply.reason;
  const auto phrase = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(reply.status)));
  return phrase == "<unknown-status>" ? std::string("Unknown") : std::string(phrase);
}

// The body split into the pieces written one at a time: trickle pieces, or halves for the
// mid-body faults, or one piece.
std::vector<std::string> bodyPieces(const Reply& reply, const std::string& body) {
  std::vector<std::string> pieces;
  if (reply.trickleBytes > 0) {
    // A 10-byte body with trickleBytes 4 gives pieces of 4, 4 and 2, since substr stops at the
    // end. An empty body gives none.
    for (std::size_t at = 0; at < body.size(); at += reply.trickleBytes) {
      pieces.push_back(body.substr(at, reply.trickleBytes));
    }
  } else if (!body.empty() && (reply.fault == Fault::ResetMidBody || reply.fault == Fault::StallMidBody)) {
    // A 5-byte body splits into 2 and 3. A 1-byte body gives an empty first half, so the fault
    // then comes before any body byte.
    pieces.push_back(body.substr(0, body.size() / 2));
    pieces.push_back(body.substr(body.size() / 2));
  } else if (!body.empty()) {
    pieces.push_back(body);
  }
  return pieces;
}

}  // namespace

// The size is written in hexadecimal, so 26 bytes are announced as 1a. Empty data gives nothing,
// because a chunk of size 0 would end the body.
std::string chunkOf(std::string_view data) {
  return data.empty() ? std::string() : fmt::format("{:x}\r\n{}\r\n", data.size(), data);
}

std::vector<Step> replySteps(const Reply& reply, bool headRequest, bool clientWantsClose) {
  std::vector<Step> steps;
  if (!reply.steps.empty()) {
    steps = reply.steps;
    if (!reply.keepAlive) steps.push_back(Step::close());
    return steps;
  }
  if (reply.headDelay.count() > 0) steps.push_back(Step::pause(reply.headDelay));
  if (reply.fault == Fault::ResetBeforeHead) {
    steps.push_back(Step::reset());
    return steps;
  }

  // Compression comes before framing, so Content-Length and the pieces both count compressed
  // bytes.
  const std::string body = reply.gzip ? gzipCompress(reply.body) : reply.body;
  // UntilClose forces a close because the end of the connection is then the only mark of where the
  // body ends.
  const bool closing = reply.close || clientWantsClose || reply.framing == Framing::UntilClose;

  std::string head;
  // Each interim response is a complete head with its own blank line, sent ahead of the final
  // status line.
  for (int code : reply.interim) {
    head += fmt::format("HTTP/1.1 {} {}\r\n\r\n", code,
                        http::obsolete_reason(http::int_to_status(static_cast<unsigned>(code))));
  }
  head += fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reasonPhrase(reply));
  for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
  if (reply.gzip) head += "Content-Encoding: gzip\r\n";
  // Also written for a HEAD request, with the length the body would have had, although no body
  // follows.
  if (reply.framing == Framing::ContentLength) head += fmt::format("Content-Length: {}\r\n", body.size());
  if (reply.framing == Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
  // A Connection header set on the reply is not doubled, but the close step at the end is still
  // added.
  if (closing && !hasHeader(reply.headers, "Connection")) head += "Connection: close\r\n";
  head += "\r\n";

  const bool sendsBody = !headRequest && reply.framing != Framing::None;
  std::vector<std::string> pieces = sendsBody ? bodyPieces(reply, body) : std::vector<std::string>{};
  if (reply.framing == Framing::Chunked) {
    for (auto& piece : pieces) piece = chunkOf(piece);
    if (sendsBody) {
      // The terminating chunk is attached to the last piece, so an empty body needs an empty piece
      // to carry it.
      if (pieces.empty()) pieces.emplace_back();
      pieces.back() += "0\r\n\r\n";
    }
  }

  // Head and pieces become separate writes here so that pauses and faults can fall between them; a
  // plain reply goes out in a single write.
  if (reply.trickleBytes > 0 || reply.fault != Fault::None) {
    steps.push_back(Step::write(std::move(head)));
    if (reply.fault == Fault::StallAfterHead) steps.push_back(Step::hold());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (reply.trickleDelay.count() > 0) steps.push_back(Step::pause(reply.trickleDelay));
      steps.push_back(Step::write(std::move(pieces[i])));
      if (i == 0 && reply.fault == Fault::ResetMidBody) {
        steps.push_back(Step::reset());
        return steps;
      }
      // Unlike a reset, which drops the remaining pieces, a stall leaves them queued behind the
      // hold.
      if (i == 0 && reply.fault == Fault::StallMidBody) steps.push_back(Step::hold());
    }
  } else {
    for (auto& piece : pieces) head += piece;
    steps.push_back(Step::write(std::move(head)));
  }
  if (closing) steps.push_back(Step::close());
  return steps;
}

}  // namespace tavrin::testing
