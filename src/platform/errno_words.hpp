// The words for the C library's error numbers, shared by the systems' own tables.
#pragma once

namespace tavrin::platform {

// The error numbers that sockets, files, pipes and processes meet, in the words of the GNU C
// library's C locale with the first letter lowered; null for a number outside the table.
const char* errnoWords(int error);

}  // namespace tavrin::platform
