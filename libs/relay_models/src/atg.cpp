/*
 * Folds each header's list of values into one string.
 */
#include "relay_models/atg.hpp"

namespace tavrin::relay::atg {

HeaderMap HeaderMapToStringMap(const MultiHeaderMap& headers, std::string_view separator) {
  HeaderMap folded;
  for (const auto& [name, values] : headers) {
    std::string joined;
    for (const std::string& value : values) {
      // Compares addresses, not text, so equal values are still separated: "a", "a" gives "a,a".
      if (&value != &values.front()) joined.append(separator);
      joined.append(value);
    }
    folded.emplace_hint(folded.end(), name, std::move(joined));
  }
  return folded;
}

}  // namespace tavrin::relay::atg
