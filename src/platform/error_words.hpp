// The words for a system's error numbers, the same in every locale: the headless program's
// English, as Go prints them ("connection refused"), so that records and log lines never
// follow the user's language.
#pragma once
#include <string>

namespace tavrin::platform {

// The words for an error number of the system (errno here): "connection reset by peer";
// "errno 4095" for a number outside the table.
std::string errorWords(int error);

// The words for a failed name lookup, from getaddrinfo's code and, when that says a system
// error, the error number it left: "no such host" for a name that does not exist.
std::string lookupErrorWords(int code, int systemError);

}  // namespace tavrin::platform
