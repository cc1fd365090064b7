// The no-proxy lists on any text: what the settings accept reads back the same, every accepted
// entry sends its own host direct, and a list whose names cover their subdomains (NO_PROXY)
// sends at least the hosts that the same list of exact names does.
//
// Input: a list line, then host lines.
#include <string>

#include "fuzz_input.hpp"
#include "net/no_proxy_list.hpp"

namespace {

using tavrin::net::NoProxyList;

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& entry : entries) out.append(out.empty() ? "" : ",").append(entry);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrin::fuzz::Input input(data, size);
  const auto list = input.until();
  NoProxyList exact(NoProxyList::Names::Exact);
  NoProxyList andBelow(NoProxyList::Names::AndBelow);
  exact.add(list);
  andBelow.add(list);
  while (!input.empty()) {
    const auto host = input.until();
    if (exact.matches(host)) FUZZ_CHECK(andBelow.matches(host));
  }

  auto entries = NoProxyList::checkedEntries(list);
  if (!entries) return 0;
  auto again = NoProxyList::checkedEntries(joined(entries.value()));
  FUZZ_CHECK(again && again.value() == entries.value());
  for (const auto& entry : entries.value()) {
    NoProxyList one(NoProxyList::Names::Exact);
    one.add(entry);
    const std::string_view host = entry.starts_with('.') ? std::string_view(entry).substr(1) : entry;
    if (host.find_first_not_of('.') != std::string_view::npos) FUZZ_CHECK(one.matches(host));
  }
  return 0;
}
