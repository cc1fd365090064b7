#include "platform/library.hpp"

#include <dlfcn.h>

namespace tavrin::platform {

// Local binding, so that the library's symbols never stand in for the program's own.
void* openLibrary(const std::string& name, std::string& why) {
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    why = reason ? reason : "unknown error";
  }
  return library;
}

void* librarySymbol(void* library, const char* symbol) { return ::dlsym(library, symbol); }

}  // namespace tavrin::platform
