#include "service/api_server_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tavrin::service {

std::string pathSegment(std::string_view id) {
  // "." and ".." would be taken as dot segments and move the URL to another path.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  // Default options: upper-case hex digits, a blank as %20.
  return boost::urls::encode(id, boost::urls::unreserved_chars);
}

std::string requestStreamUrl(std::string_view base, std::string_view jobID) {
  return std::string(base) + "/atg/requests/" + pathSegment(jobID);
}

std::string resultUrl(std::string_view base, std::string_view jobID, std::string_view requestID) {
  return std::string(base) + "/atg/response/" + pathSegment(jobID) + "/" + pathSegment(requestID);
}

}  // namespace tavrin::service
