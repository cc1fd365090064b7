#pragma once
// The cause of a failed curl transfer in the target client's words: curl's result, with the
// system error it met and OpenSSL's verify result, read through the same tables.
#include <cstdint>
#include <string>

#include <curl/curl.h>

namespace tavrin::net {

// The address curl dialed, as Go's dialer shows it ("127.0.0.1:9", "[::1]:443"); when curl
// recorded none, the host and port of url (defaultPort when it names none).
std::string dialedAddress(CURL* easy, const std::string& url, std::uint16_t defaultPort);

// The cause of the failure `result` of easy, toward the URL it was sending to:
// "dial tcp 127.0.0.1:9: connect: connection refused", "dial tcp: lookup h: no such host",
// "tls: failed to verify certificate: x509: ...", "read: connection reset by peer". Empty for
// results without such words (time limits among them). Call before the handle is cleaned up.
std::string transferFailure(CURL* easy, CURLcode result);

}  // namespace tavrin::net
