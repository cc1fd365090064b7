#pragma once
// The relay records: one HTTP request to be executed, and the outcome of one request.
#include <cstdint>
#include <map>
#include <string>

namespace tavrin::relay {

using HeaderMap = std::map<std::string, std::string>;

struct APIRequest {
  std::string ReqID;
  std::string Method;
  std::string URL;
  std::string Body;
  HeaderMap Headers;
};

struct APIResponse {
  std::string ReqID;
  std::string Body;
  HeaderMap Headers;
  std::int64_t Status = 0;
  std::string Error;
};

}  // namespace tavrin::relay
