/*
 * Looks up recorded headers by name without regard to case, going through the list in order.
 */
#include "support/http_message.hpp"

#include <strings.h>

namespace tavrin::testing {
namespace {

// Comparing sizes first keeps a prefix such as Content from matching Content-Type.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The first match wins. An absent header and an empty value look the same here; hasHeader tells
// them apart.
std::string headerValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return {};
}

std::vector<std::string> headerValues(const HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) out.push_back(v);
  }
  return out;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (sameName(h.first, name)) return true;
  }
  return false;
}

}  // namespace tavrin::testing
