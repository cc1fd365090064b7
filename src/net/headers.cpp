#include "net/headers.hpp"

namespace tavrin::net {

const std::string* findHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

const std::string* findHeader(const Headers& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  return it == headers.end() || it->second.empty() ? nullptr : &it->second.front();
}

}  // namespace tavrin::net
