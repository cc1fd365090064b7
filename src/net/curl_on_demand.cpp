// The libcurl functions this program calls, each forwarding to libcurl.so.4 once it is open.
// The program is not linked against libcurl, so these definitions are the ones its calls reach;
// the type checks of curl.h are kept at every call site and left out of this file only.
#define CURL_DISABLE_TYPECHECK
#include "net/curl_on_demand.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <stdexcept>

namespace tavrin::net {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";

struct Library {
  std::string failure;
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_setopt) multiSetopt = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_socket_action) multiSocketAction = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_multi_strerror) multiStrerror = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// The first missing function is the failure.
template <class Fn>
void resolve(void* handle, Fn& fn, const char* name, std::string& failure) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  if (!fn && failure.empty()) failure = std::string(kLibrary) + " has no " + name;
}

Library open() {
  Library lib;
  // Never closed: curl keeps global state (TLS, name resolution) for the process's life.
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    lib.failure = std::string("cannot load ") + kLibrary + ": " + (why ? why : "unknown error");
    return lib;
  }
  std::string& f = lib.failure;
  resolve(handle, lib.globalInit, "curl_global_init", f);
  resolve(handle, lib.easyInit, "curl_easy_init", f);
  resolve(handle, lib.easySetopt, "curl_easy_setopt", f);
  resolve(handle, lib.easyGetinfo, "curl_easy_getinfo", f);
  resolve(handle, lib.easyCleanup, "curl_easy_cleanup", f);
  resolve(handle, lib.easyStrerror, "curl_easy_strerror", f);
  resolve(handle, lib.multiInit, "curl_multi_init", f);
  resolve(handle, lib.multiSetopt, "curl_multi_setopt", f);
  resolve(handle, lib.multiAddHandle, "curl_multi_add_handle", f);
  resolve(handle, lib.multiRemoveHandle, "curl_multi_remove_handle", f);
  resolve(handle, lib.multiSocketAction, "curl_multi_socket_action", f);
  resolve(handle, lib.multiInfoRead, "curl_multi_info_read", f);
  resolve(handle, lib.multiCleanup, "curl_multi_cleanup", f);
  resolve(handle, lib.multiStrerror, "curl_multi_strerror", f);
  resolve(handle, lib.slistAppend, "curl_slist_append", f);
  resolve(handle, lib.slistFreeAll, "curl_slist_free_all", f);
  if (f.empty() && lib.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) f = std::string(kLibrary) + " failed to initialise";
  return lib;
}

const Library& library() {
  static const Library lib = open();
  return lib;
}

// The library, for a call that may only come once curlLoadFailure() has said it is ready.
const Library& loaded() {
  const Library& lib = library();
  if (!lib.failure.empty()) throw std::logic_error("libcurl called while unavailable: " + lib.failure);
  return lib;
}

// A variadic function's arguments, ended on every way out; va_start stays in that function.
struct Arguments {
  Arguments() = default;
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() { va_end(list); }
  va_list list;
};

// curl reads an option's value by the option's type, which its number encodes; so does this.
template <class Fn, class Handle, class Option>
auto forwardOption(Fn fn, Handle* handle, Option option, va_list values) {
  const long number = option;
  if (number < CURLOPTTYPE_OBJECTPOINT) return fn(handle, option, va_arg(values, long));
  if (number >= CURLOPTTYPE_FUNCTIONPOINT && number < CURLOPTTYPE_OFF_T)
    return fn(handle, option, va_arg(values, void (*)()));
  if (number >= CURLOPTTYPE_OFF_T && number < CURLOPTTYPE_BLOB) return fn(handle, option, va_arg(values, curl_off_t));
  return fn(handle, option, va_arg(values, void*));
}

}  // namespace

const std::string& curlLoadFailure() { return library().failure; }

}  // namespace tavrin::net

using tavrin::net::Arguments;
using tavrin::net::forwardOption;
using tavrin::net::loaded;

extern "C" {

CURL* curl_easy_init() { return loaded().easyInit(); }

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  Arguments values;
  va_start(values.list, option);
  return forwardOption(loaded().easySetopt, easy, option, values.list);
}

// Every piece of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  Arguments values;
  va_start(values.list, info);
  return loaded().easyGetinfo(easy, info, va_arg(values.list, void*));
}

void curl_easy_cleanup(CURL* easy) { loaded().easyCleanup(easy); }
const char* curl_easy_strerror(CURLcode code) { return loaded().easyStrerror(code); }
CURLM* curl_multi_init() { return loaded().multiInit(); }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  Arguments values;
  va_start(values.list, option);
  return forwardOption(loaded().multiSetopt, multi, option, values.list);
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return loaded().multiAddHandle(multi, easy); }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { return loaded().multiRemoveHandle(multi, easy); }
CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t s, int events, int* running) {
  return loaded().multiSocketAction(multi, s, events, running);
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return loaded().multiInfoRead(multi, left); }
CURLMcode curl_multi_cleanup(CURLM* multi) { return loaded().multiCleanup(multi); }
const char* curl_multi_strerror(CURLMcode code) { return loaded().multiStrerror(code); }
curl_slist* curl_slist_append(curl_slist* list, const char* text) { return loaded().slistAppend(list, text); }
void curl_slist_free_all(curl_slist* list) { loaded().slistFreeAll(list); }

}  // extern "C"
