#pragma once
// The hosts that go direct instead of through a proxy, read from comma-separated lists: the
// environment's NO_PROXY and the target client's --target-no-proxy.
//
//   NoProxyList list(NoProxyList::Names::Exact);
//   list.add("intranet, .corp.example, 10.0.0.1, [::1]");
//   list.matches("a.corp.example");   // true
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "utils/result.hpp"

namespace tavrin::net {

class NoProxyList {
 public:
  // What an entry that is a plain host name covers. ".domain" entries always cover the domain
  // and every name below it, IP literals that address only, and "*" every host.
  enum class Names {
    Exact,     // that name only: the target client's list, as its users write it
    AndBelow,  // the name and every name below it: NO_PROXY, which curl applies the same way
  };

  explicit NoProxyList(Names names) : names_(names) {}

  // Takes every entry of list: blank entries are skipped, anything else is taken as written.
  void add(std::string_view list);

  // The entries of a list as the settings accept them: host names, ".domain" suffixes, IP
  // literals (IPv6 with or without brackets, kept without) and "*", in lower case; blank
  // entries skipped. An error names the first entry that is none of these.
  static utils::Result<std::vector<std::string>> checkedEntries(std::string_view list);

  // Whether host (without brackets; case and a trailing dot do not count) goes direct.
  bool matches(std::string_view host) const;

 private:
  Names names_;
  bool everyHost_ = false;
  std::vector<std::string> hosts_;    // plain names, lower case, without a trailing dot
  std::vector<std::string> domains_;  // ".domain" entries without their dots, lower case
  std::vector<boost::asio::ip::address> addresses_;
};

}  // namespace tavrin::net
