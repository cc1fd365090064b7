#include "platform/error_words.hpp"

#include <netdb.h>

#include <cerrno>

#include "platform/errno_words.hpp"

namespace tavrin::platform {

namespace {

// getaddrinfo's codes, in the C locale's words.
const char* knownLookupWords(int code) {
  switch (code) {
    case EAI_BADFLAGS: return "Bad value for ai_flags";
    case EAI_AGAIN: return "Temporary failure in name resolution";
    case EAI_FAIL: return "Non-recoverable failure in name resolution";
    case EAI_FAMILY: return "ai_family not supported";
    case EAI_SOCKTYPE: return "ai_socktype not supported";
    case EAI_SERVICE: return "Servname not supported for ai_socktype";
    case EAI_MEMORY: return "Memory allocation failure";
    case EAI_SYSTEM: return "System error";
    case EAI_ADDRFAMILY: return "Address family for hostname not supported";
    default: return nullptr;
  }
}

}  // namespace

std::string errorWords(int error) {
  if (const char* words = errnoWords(error)) return words;
  return "errno " + std::to_string(error);
}

std::string lookupErrorWords(int code, int systemError) {
  if (code == EAI_NONAME || code == EAI_NODATA) return "no such host";
  if (code == EAI_SYSTEM && systemError != 0) return errorWords(systemError);
  if (const char* words = knownLookupWords(code)) return words;
  return "Unknown error";
}

}  // namespace tavrin::platform
