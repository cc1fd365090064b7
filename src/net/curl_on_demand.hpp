#pragma once
// libcurl is opened on first use instead of at start: loading it and the libraries it needs is
// most of the program's start-up, and only the API server's exchanges use it. src/net calls it
// through the functions of namespace curl below, which check each option's value against the
// kind of value that option takes, at compile time, and pass it on as curl reads it.
#include <curl/curl.h>

#include <string>
#include <type_traits>

#include "net/curl_functions.hpp"

namespace tavrin::net {

// Opens and initialises libcurl once, on the first call from any thread. Empty when it is
// ready, else why it could not be opened; no curl function may be called then.
const std::string& curlLoadFailure();

// The filled table; throws std::logic_error when curlLoadFailure() is not empty.
const CurlFunctions& curlFunctions();

namespace curl {

// What an option's number says its value is; curl encodes it in the number.
enum class ValueKind { Long, Pointer, Function, Offset };

constexpr ValueKind optionValueKind(long option) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return ValueKind::Long;
  if (option >= CURLOPTTYPE_FUNCTIONPOINT && option < CURLOPTTYPE_OFF_T) return ValueKind::Function;
  if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) return ValueKind::Offset;
  return ValueKind::Pointer;  // objects, strings, lists, blobs
}

template <class Value>
constexpr bool fitsOption(ValueKind kind) {
  if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>)
    return kind == ValueKind::Long || kind == ValueKind::Offset;
  else if constexpr (std::is_null_pointer_v<Value>)
    return kind == ValueKind::Pointer || kind == ValueKind::Function;
  else if constexpr (std::is_pointer_v<Value> && std::is_function_v<std::remove_pointer_t<Value>>)
    return kind == ValueKind::Function;
  else
    return std::is_pointer_v<Value> && kind == ValueKind::Pointer;
}

// What getinfo writes through its pointer, by the info's type bits.
template <class Out>
constexpr bool fitsInfo(long info) {
  switch (info & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING:  // also CURLINFO_PRIVATE, which is any pointer
    case CURLINFO_SLIST:   // also CURLINFO_PTR
      return std::is_pointer_v<Out>;
    case CURLINFO_LONG: return std::is_same_v<Out, long>;
    case CURLINFO_DOUBLE: return std::is_same_v<Out, double>;
    case CURLINFO_SOCKET: return std::is_same_v<Out, curl_socket_t>;
    case CURLINFO_OFF_T: return std::is_same_v<Out, curl_off_t>;
    default: return false;
  }
}

// Not constexpr: reaching it at compile time is the error that names the mistake.
void valueDoesNotFitTheOption();

// An option or info name whose value is Value. Made only at compile time, from a constant, so
// that a value of the wrong kind does not compile.
template <class Name, class Value>
class Checked {
 public:
  consteval Checked(Name name) : name_(name) {  // NOLINT(google-explicit-constructor): the call site's plain name
    if constexpr (std::is_same_v<Name, CURLINFO>) {
      if (!fitsInfo<Value>(name)) valueDoesNotFitTheOption();
    } else {
      if (!fitsOption<Value>(optionValueKind(name))) valueDoesNotFitTheOption();
    }
  }
  Name name() const { return name_; }

 private:
  Name name_;
};

// Passes value the way curl reads the option: a number as long or curl_off_t by the option's kind.
template <class Fn, class Handle, class Option, class Value>
auto passOption(Fn fn, Handle* handle, Option option, Value value) {
  if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>) {
    if (optionValueKind(option) == ValueKind::Offset) return fn(handle, option, static_cast<curl_off_t>(value));
    return fn(handle, option, static_cast<long>(value));
  } else if constexpr (std::is_null_pointer_v<Value>) {
    return fn(handle, option, static_cast<void*>(nullptr));
  } else {
    return fn(handle, option, value);
  }
}

inline CURL* easyInit() { return curlFunctions().easyInit(); }

template <class Value>
CURLcode easySetopt(CURL* easy, Checked<CURLoption, std::type_identity_t<Value>> option, Value value) {
  return passOption(curlFunctions().easySetopt, easy, option.name(), value);
}

template <class Out>
CURLcode easyGetinfo(CURL* easy, Checked<CURLINFO, std::type_identity_t<Out>> info, Out* out) {
  return curlFunctions().easyGetinfo(easy, info.name(), out);
}

inline void easyCleanup(CURL* easy) { curlFunctions().easyCleanup(easy); }
inline const char* easyStrerror(CURLcode code) { return curlFunctions().easyStrerror(code); }
inline CURLM* multiInit() { return curlFunctions().multiInit(); }

template <class Value>
CURLMcode multiSetopt(CURLM* multi, Checked<CURLMoption, std::type_identity_t<Value>> option, Value value) {
  return passOption(curlFunctions().multiSetopt, multi, option.name(), value);
}

inline CURLMcode multiAddHandle(CURLM* multi, CURL* easy) { return curlFunctions().multiAddHandle(multi, easy); }
inline CURLMcode multiRemoveHandle(CURLM* multi, CURL* easy) { return curlFunctions().multiRemoveHandle(multi, easy); }
inline CURLMcode multiSocketAction(CURLM* multi, curl_socket_t s, int events, int* running) {
  return curlFunctions().multiSocketAction(multi, s, events, running);
}
inline CURLMsg* multiInfoRead(CURLM* multi, int* left) { return curlFunctions().multiInfoRead(multi, left); }
inline CURLMcode multiCleanup(CURLM* multi) { return curlFunctions().multiCleanup(multi); }
inline const char* multiStrerror(CURLMcode code) { return curlFunctions().multiStrerror(code); }
inline curl_slist* slistAppend(curl_slist* list, const char* text) { return curlFunctions().slistAppend(list, text); }
inline void slistFreeAll(curl_slist* list) { curlFunctions().slistFreeAll(list); }

}  // namespace curl
}  // namespace tavrin::net
