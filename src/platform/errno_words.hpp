// The words for the C library's error numbers and getaddrinfo's codes, shared by the systems'
// own tables.
#pragma once

namespace tavrin::platform {

// The error numbers that sockets, files, pipes and processes meet, in the words of the GNU C
// library's C locale with the first letter lowered; null for a number outside the table.
const char* errnoWords(int error);

// getaddrinfo's codes but those of a name that does not exist, in the words of the GNU C
// library's C locale; null for a code outside the table.
const char* lookupCodeWords(int code);

}  // namespace tavrin::platform
