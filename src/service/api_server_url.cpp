#include "service/api_server_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tavrin::service {

namespace {
std::string& baseURL() {
  static std::string url = "https://api.tavrin.example";
  return url;
}
}  // namespace

const std::string& APIServerBaseURL() { return baseURL(); }
void SetAPIServerBaseURL(std::string url) { baseURL() = std::move(url); }

std::string PathSegment(std::string_view id) {
  // "." and ".." would be taken as dot segments and move the URL to another path.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  // Default options: upper-case hex digits, a blank as %20.
  return boost::urls::encode(id, boost::urls::unreserved_chars);
}

std::string RequestStreamURL(std::string_view jobID) {
  return APIServerBaseURL() + "/atg/requests/" + PathSegment(jobID);
}

std::string ResultURL(std::string_view jobID, std::string_view requestID) {
  return APIServerBaseURL() + "/atg/response/" + PathSegment(jobID) + "/" + PathSegment(requestID);
}

}  // namespace tavrin::service
