#pragma once
// The checks an outgoing request passes before anything is sent.
#include <string>

#include <boost/url/url.hpp>

#include "net/client.hpp"

namespace tavrin::net {

// Why the request cannot be sent to url (scheme, host, header names and values; the port was
// checked when the URL was parsed), or empty when it can.
std::string sendRefusal(const boost::urls::url& url, const Request& request);

}  // namespace tavrin::net
