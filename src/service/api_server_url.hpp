#pragma once
#include <string>
#include <string_view>

namespace tavrin::service {

// The process-wide API server base URL (https, no trailing slash). Run sets it once before the
// server listens; the job relay reads it whenever it builds a URL.
const std::string& APIServerBaseURL();
void SetAPIServerBaseURL(std::string url);

// An identifier as one path segment: every byte other than ASCII letters, digits, "-", ".", "_"
// and "~" becomes %XX (upper-case hex), so an identifier never changes the path or adds a query.
// The dot segments "." and ".." are written as %2E and %2E%2E for the same reason.
std::string PathSegment(std::string_view id);

// Base URL + "/atg/requests/" + job segment.
std::string RequestStreamURL(std::string_view jobID);
// Base URL + "/atg/response/" + job segment + "/" + request segment (empty request ID: ends in "/").
std::string ResultURL(std::string_view jobID, std::string_view requestID);

}  // namespace tavrin::service
