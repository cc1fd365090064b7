#pragma once
// Basic credentials, as the target client sends them to a target or to its proxy.
#include <string>
#include <string_view>

#include <boost/url/url_view.hpp>

namespace tavrin::net {

// "Basic " and the base64 of "user:password".
std::string basicAuthorization(std::string_view user, std::string_view password);

// The same for a URL's user information, percent-decoded.
std::string basicAuthorization(const boost::urls::url_view& url);

}  // namespace tavrin::net
