/*
 * Puts errno values and getaddrinfo codes into words, with a fallback for numbers that have none.
 */
#include "platform/error_words.hpp"

#include <netdb.h>

#include <cerrno>

#include "platform/errno_words.hpp"

namespace tavrin::platform {

std::string errorWords(int error) {
  if (const char* words = errnoWords(error)) return words;
  return "errno " + std::to_string(error);
}

std::string lookupErrorWords(int code, int systemError) {
  if (code == EAI_NONAME || code == EAI_NODATA) return "no such host";
  // EAI_SYSTEM only points to errno, so systemError supplies the words unless it is 0.
  if (code == EAI_SYSTEM && systemError != 0) return errorWords(systemError);
  if (const char* words = lookupCodeWords(code)) return words;
  return "Unknown error";
}

}  // namespace tavrin::platform
