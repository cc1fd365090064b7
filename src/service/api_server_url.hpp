#pragma once
#include <string>
#include <string_view>

namespace tavrin::service {

// An identifier as one path segment: every byte other than ASCII letters, digits, "-", ".", "_"
// and "~" becomes %XX (upper-case hex), so an identifier never changes the path or adds a query.
// The dot segments "." and ".." are written as %2E and %2E%2E for the same reason.
std::string pathSegment(std::string_view id);

// base (the API server's https URL, no trailing slash) + "/atg/requests/" + job segment.
std::string requestStreamUrl(std::string_view base, std::string_view jobID);
// base + "/atg/response/" + job segment + "/" + request segment (empty request ID: ends in "/").
std::string resultUrl(std::string_view base, std::string_view jobID, std::string_view requestID);

}  // namespace tavrin::service
