// Shared libraries opened while the program runs.
#pragma once
#include <string>

namespace tavrin::platform {

// Opens the shared library file called name for the rest of the process's life. Null when it
// cannot be opened; why then holds the system's reason.
void* openLibrary(const std::string& name, std::string& why);

// The address of the function or variable called symbol in library, or null.
void* librarySymbol(void* library, const char* symbol);

}  // namespace tavrin::platform
