#pragma once
#include <string>

namespace tavrin::service {

// The process-wide API server base URL (https, no trailing slash). Run sets it once before the
// server listens; the job relay reads it whenever it builds a URL.
const std::string& APIServerBaseURL();
void SetAPIServerBaseURL(std::string url);

}  // namespace tavrin::service
