// Identifiers in the API server's URLs: each one stays a single path segment.
#include <gtest/gtest.h>

#include "service/api_server_url.hpp"

namespace {

using tavrin::service::pathSegment;

TEST(RelayUrls, IdentifierBecomesOneSegment) {
  struct Case {
    std::string id;
    std::string segment;
  };
  const Case cases[] = {
      {"abc-DEF_0.9~", "abc-DEF_0.9~"},
      {"", ""},
      {"a b", "a%20b"},
      {"a?b#c", "a%3Fb%23c"},
      {"../x/y", "..%2Fx%2Fy"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {"50%", "50%25"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"\xc3\xa9\x01\xff", "%C3%A9%01%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSegment(c.id), c.segment) << c.id;
}

TEST(RelayUrls, StreamAndResultUrls) {
  const std::string base = "https://api.test";
  EXPECT_EQ(tavrin::service::requestStreamUrl(base, "job 1"), "https://api.test/atg/requests/job%201");
  EXPECT_EQ(tavrin::service::resultUrl(base, "j?", "r/1"), "https://api.test/atg/response/j%3F/r%2F1");
  EXPECT_EQ(tavrin::service::resultUrl(base, "j", ""), "https://api.test/atg/response/j/");
}

}  // namespace
