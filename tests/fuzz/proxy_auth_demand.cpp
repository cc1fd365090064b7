// A proxy's 407 answer as its error text reads it: any Proxy-Authenticate values give
// "proxy authentication required", and "(offered: A, B)" names each scheme once, without blanks, commas or "=".
//
// Input: Proxy-Authenticate values, one a line.
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "net/proxy_texts.hpp"
#include "text/text.hpp"
#include "utils/header_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  std::vector<std::string> values;
  while (!input.empty()) values.emplace_back(input.until());
  const std::string text = tavrin::net::proxyAuthRequired(values);

  constexpr std::string_view kDemand = "proxy authentication required";
  constexpr std::string_view kOffered = " (offered: ";
  FUZZ_CHECK(std::string_view(text).substr(0, kDemand.size()) == kDemand);
  if (text.size() == kDemand.size()) return 0;
  FUZZ_CHECK(std::string_view(text).substr(kDemand.size(), kOffered.size()) == kOffered && text.back() == ')');
  std::string_view schemes(text);
  schemes = schemes.substr(kDemand.size() + kOffered.size(), schemes.size() - kDemand.size() - kOffered.size() - 1);
  std::vector<std::string_view> seen;
  while (true) {
    const auto comma = schemes.find(", ");
    const auto scheme = schemes.substr(0, comma);
    FUZZ_CHECK(!scheme.empty() && scheme.find_first_of(" \t=,") == std::string_view::npos);
    for (auto earlier : seen) FUZZ_CHECK(!tavrin::text::equalsIgnoreCase(earlier, scheme));
    seen.push_back(scheme);
    if (comma == std::string_view::npos) break;
    schemes.remove_prefix(comma + 2);
  }
  return 0;
}
