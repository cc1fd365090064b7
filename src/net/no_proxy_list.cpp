#include "net/no_proxy_list.hpp"

#include <algorithm>
#include <optional>

#include "text/text.hpp"

namespace tavrin::net {

namespace {

// The entries of a comma-separated list, trimmed; blank ones are skipped.
std::vector<std::string_view> entriesOf(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (const auto entry = text::trimAsciiSpace(list.substr(0, comma)); !entry.empty()) entries.push_back(entry);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return entries;
}

std::string_view withoutBrackets(std::string_view host) {
  return host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
}

// An IP literal with or without brackets, or nullopt.
std::optional<boost::asio::ip::address> addressOf(std::string_view host) {
  boost::system::error_code notLiteral;
  auto address = boost::asio::ip::make_address(std::string(withoutBrackets(host)), notLiteral);
  if (notLiteral) return std::nullopt;
  return address;
}

bool isNameOrBelow(std::string_view host, std::string_view name) {
  return host == name ||
         (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

void NoProxyList::add(std::string_view list) {
  for (const auto entry : entriesOf(list)) {
    if (entry == "*") {
      everyHost_ = true;
    } else if (auto address = addressOf(entry)) {
      addresses_.push_back(*address);
    } else if (entry.starts_with('.')) {
      domains_.push_back(text::lowerAscii(text::trimEnd(entry.substr(1), ".")));
    } else {
      hosts_.push_back(text::lowerAscii(text::trimEnd(entry, ".")));
    }
  }
}

utils::Result<std::vector<std::string>> NoProxyList::checkedEntries(std::string_view list) {
  std::vector<std::string> entries;
  for (const auto raw : entriesOf(list)) {
    std::string entry = text::lowerAscii(withoutBrackets(raw));
    const std::string_view name = entry.starts_with('.') ? std::string_view(entry).substr(1) : entry;
    const bool hostName = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!hostName && entry != "*" && !text::isIPLiteral(entry))
      return utils::Error{"\"" + entry + "\" is neither a host name, a .domain nor an IP address"};
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool NoProxyList::matches(std::string_view rawHost) const {
  if (everyHost_) return true;
  const std::string host = text::lowerAscii(text::trimEnd(rawHost, "."));
  const auto coveredBy = [&](const std::string& name) {
    return names_ == Names::AndBelow ? isNameOrBelow(host, name) : host == name;
  };
  if (std::any_of(hosts_.begin(), hosts_.end(), coveredBy)) return true;
  if (std::any_of(domains_.begin(), domains_.end(), [&](const std::string& d) { return isNameOrBelow(host, d); }))
    return true;
  if (addresses_.empty()) return false;
  const auto address = addressOf(host);
  return address && std::find(addresses_.begin(), addresses_.end(), *address) != addresses_.end();
}

}  // namespace tavrin::net
