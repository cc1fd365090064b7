// libcurl is opened on first use: the program is not linked against it.
#include "net/curl_functions.hpp"

#include "platform/library.hpp"

namespace tavrin::net {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

// The first missing function is the failure.
template <class Fn>
void resolve(void* library, Fn& fn, const char* name, std::string& failure) {
  fn = reinterpret_cast<Fn>(platform::librarySymbol(library, name));
  if (!fn && failure.empty()) failure = std::string(kLibrary) + " has no " + name;
}

}  // namespace

std::string fillCurlFunctions(CurlFunctions& functions) {
  std::string why;
  // Never closed: curl keeps global state (TLS, name resolution) for the process's life.
  void* library = platform::openLibrary(kLibrary, why);
  if (!library) return std::string("cannot load ") + kLibrary + ": " + why;
  std::string f;
  resolve(library, functions.globalInit, "curl_global_init", f);
  resolve(library, functions.easyInit, "curl_easy_init", f);
  resolve(library, functions.easySetopt, "curl_easy_setopt", f);
  resolve(library, functions.easyGetinfo, "curl_easy_getinfo", f);
  resolve(library, functions.easyCleanup, "curl_easy_cleanup", f);
  resolve(library, functions.easyStrerror, "curl_easy_strerror", f);
  resolve(library, functions.multiInit, "curl_multi_init", f);
  resolve(library, functions.multiSetopt, "curl_multi_setopt", f);
  resolve(library, functions.multiAddHandle, "curl_multi_add_handle", f);
  resolve(library, functions.multiRemoveHandle, "curl_multi_remove_handle", f);
  resolve(library, functions.multiSocketAction, "curl_multi_socket_action", f);
  resolve(library, functions.multiInfoRead, "curl_multi_info_read", f);
  resolve(library, functions.multiCleanup, "curl_multi_cleanup", f);
  resolve(library, functions.multiStrerror, "curl_multi_strerror", f);
  resolve(library, functions.slistAppend, "curl_slist_append", f);
  resolve(library, functions.slistFreeAll, "curl_slist_free_all", f);
  return f;
}

}  // namespace tavrin::net
