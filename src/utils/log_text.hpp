#pragma once
// Text pieces of a log line, shared by the logger and its field makers.
#include <chrono>
#include <string>
#include <string_view>

namespace tavrin::utils::logtext {

// Appends s as a quoted string: \" \\ \n \r \t, other control bytes as \u00xx, \ufffd for each
// byte that is not part of valid UTF-8; everything else (including < > & and DEL) unchanged.
void appendQuoted(std::string& out, std::string_view s);

// Appends the local time as 2025-03-07T14:05:09.042+0100 (Z when the offset is zero).
void appendLocalTime(std::string& out, std::chrono::system_clock::time_point when);

}  // namespace tavrin::utils::logtext
