#pragma once
// Folding of multi-valued header maps into relay record headers.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "relay_models/records.hpp"

namespace tavrin::relay::atg {

// Header names (canonical form) to all their values in the order received.
using MultiHeaderMap = std::map<std::string, std::vector<std::string>>;

// Each name to its values joined with separator ("," for the job relay).
HeaderMap HeaderMapToStringMap(const MultiHeaderMap& headers, std::string_view separator = ",");

}  // namespace tavrin::relay::atg
