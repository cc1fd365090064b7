#pragma once
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace tavrin::utils {

// True for the bytes of an HTTP token (RFC 9110 tchar).
bool isTokenChar(unsigned char c);
bool isToken(std::string_view s);

// The canonical form of a header name: the first letter and every letter after a hyphen in
// upper case, the others in lower case ("content-type" -> "Content-Type"). A name holding a
// byte that is not allowed in a header name is returned unchanged.
std::string canonicalHeaderName(std::string_view name);

}  // namespace tavrin::utils
