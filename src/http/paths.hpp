#pragma once
// Request-target helpers: percent-decoding, path cleaning and escaping, the Host allow-list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::http {

// The router's decoding: %XX escapes decoded; nullopt (the request is refused) when an escape is
// cut off or not hexadecimal. "+" stays "+". The page file server keeps such escapes instead.
std::optional<std::string> percentDecodeOrReject(std::string_view s);

// The shortest path equivalent to path: duplicate slashes and "." / ".." segments removed.
std::string cleanPath(std::string_view path);

// Escapes the bytes that may not stand in a URL path as they are.
std::string escapePath(std::string_view path);

// Escapes &, <, >, " and ' for HTML text and attributes.
std::string htmlEscape(std::string_view s);

// The Host header admitted: "localhost", an IP literal (v4 or bracketed v6) or one of the
// allowed names, compared case-insensitively and with any port ignored.
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowedNames);

}  // namespace tavrin::http
