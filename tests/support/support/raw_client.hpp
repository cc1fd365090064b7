#pragma once
// Raw HTTP client for tests that must control or see every byte (loopback only).
//
//   RawResponse r = rawExchange("127.0.0.1", port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
//   r.status; r.headers;  // every header line in order, repeated names kept
//   r.body;               // de-chunked; r.raw holds every byte read
//
//   RawConnection c("127.0.0.1", port);           // several exchanges on one connection
//   c.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
//   RawResponse first = c.readResponse();
//   c.send(...); RawResponse second = c.readResponse();
//   EXPECT_TRUE(c.waitForClose(1s));             // the peer closed (FIN or reset)
//
// Reading stops after one complete response (length from Content-Length or chunked framing;
// a response without either ends at close), at close, or at the timeout. A 1xx response counts
// as one response: call readResponse again for the final one. Nothing throws after the
// connection is made; failures show as status 0, complete == false and `error`.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/http_message.hpp"

namespace tavrin::testing {

struct RawResponse {
  std::string raw;  // the bytes that made up this response (or all bytes read)
  int status = 0;   // 0: no complete head
  std::string reason;
  HeaderList headers;
  std::string body;
  bool complete = false;  // one whole response was read
  bool closed = false;    // the peer closed the connection (FIN or reset)
  std::string error;      // why reading stopped before a complete response, if it did

  std::string header(std::string_view name) const { return headerValue(headers, name); }
  std::vector<std::string> values(std::string_view name) const { return headerValues(headers, name); }
  bool has(std::string_view name) const { return hasHeader(headers, name); }
};

struct RawOptions {
  std::chrono::milliseconds timeout{5000};
  bool headRequest = false;  // the answer to HEAD has no body, whatever its length says
  bool untilClose = false;   // read every byte until the peer closes, then parse the first response
};

// Connects, sends the bytes, reads one response (or until close), and closes.
RawResponse rawExchange(const std::string& host, std::uint16_t port, std::string_view bytes, RawOptions options = {});

// Parses the first response in `bytes` as if they had arrived and then the peer closed.
RawResponse parseRawResponse(std::string_view bytes, bool headRequest = false);

class RawConnection {
 public:
  // Throws std::runtime_error when it cannot connect, or when host is not a loopback address.
  RawConnection(const std::string& host, std::uint16_t port,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False when the bytes could not all be written (the peer is gone, or stopped reading for
  // the whole timeout).
  bool send(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  RawResponse readResponse(RawOptions options = {});
  // Every byte until the peer closes or the timeout ends.
  std::string readUntilClose(std::chrono::milliseconds timeout);
  // True once the peer has closed (bytes still arriving are read and dropped).
  bool waitForClose(std::chrono::milliseconds timeout);
  void close();
  // Half-closes: the peer reads end of input, while this side can still read the answer.
  void shutdownSend();
  // Aborts: SO_LINGER 0 then close, so the peer sees a reset.
  void reset();
  std::uint16_t localPort() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::testing
