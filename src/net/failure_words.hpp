#pragma once
// The causes of failed exchanges, worded once for both clients: the target client reaches its
// targets with Asio and OpenSSL, the API server's client with curl, and a user reads the same
// words from either ("dial tcp 127.0.0.1:9: connect: connection refused"). A system error's
// words come from the platform's table, never from the process locale.
#include <string>
#include <string_view>

namespace tavrin::net {

// "dial tcp 127.0.0.1:9: connect: connection refused": the call (step) that failed toward
// address, and why.
std::string dialFailure(std::string_view address, std::string_view step, std::string_view why);

// "dial tcp: lookup api.example: no such host".
std::string lookupFailure(std::string_view host, std::string_view why = "no such host");

// "tls: failed to verify certificate: x509: certificate signed by unknown authority": OpenSSL's
// verify result (an X509_V_ERR code) for a certificate that host presented.
std::string certificateFailure(long verdict, std::string_view host);

}  // namespace tavrin::net
