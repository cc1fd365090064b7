#pragma once
// Finding a header by its canonical name, in a request's list and in an answer's map.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/client.hpp"

namespace tavrin::net {

// The value of the first header named `name` (canonical), if any.
const std::string* findHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);
const std::string* findHeader(const Headers& headers, std::string_view name);

}  // namespace tavrin::net
