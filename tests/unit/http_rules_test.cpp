// The hand-written rules of the HTTP layer: percent-decoding, path cleaning and escaping, the
// Host allow-list, and the CORS list normalisation and origin.
#include <gtest/gtest.h>

#include "http/cors.hpp"
#include "http/paths.hpp"

namespace tavrin::http {
namespace {

TEST(HttpRules, PercentDecode) {
  // clang-format off
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/run/job%20one", "/run/job one"}, {"/a%2Fb", "/a/b"},  {"/a+b", "/a+b"},
      {"%e2%9C%85", "\xE2\x9C\x85"},      {"%00", std::string(1, '\0')},
      {"/bad%zz", std::nullopt},          {"/cut%4", std::nullopt}, {"%", std::nullopt},
      {"%%41", std::nullopt},
  };
  // clang-format on
  for (const auto& [input, expected] : cases) EXPECT_EQ(percentDecodeOrReject(input), expected) << input;
}

TEST(HttpRules, CleanPath) {
  // clang-format off
  const std::pair<const char*, const char*> cases[] = {
      {"/health", "/health"}, {"//health", "/health"},  {"/a/./b", "/a/b"},   {"/a/../b", "/b"},
      {"/..", "/"},           {"/run/..", "/"},         {"/a//b///c", "/a/b/c"}, {"", "."},
      {"a/../..", ".."},
  };
  // clang-format on
  for (const auto& [input, expected] : cases) EXPECT_EQ(cleanPath(input), expected) << input;
}

TEST(HttpRules, EscapePathKeepsPathCharacters) {
  EXPECT_EQ(escapePath("/run/job one"), "/run/job%20one");
  EXPECT_EQ(escapePath("/a?b#c%d\"<>"), "/a%3Fb%23c%25d%22%3C%3E");
  EXPECT_EQ(escapePath("/-_.~$&+,:;=@"), "/-_.~$&+,:;=@");
  EXPECT_EQ(escapePath("/\xE2\x9C\x85"), "/%E2%9C%85");
}

TEST(HttpRules, HostAllowList) {
  const std::vector<std::string> allowed = {"agent.internal"};
  // clang-format off
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},      {"LOCALHOST:1", true},  {"127.0.0.1:43900", true}, {"[::1]:43900", true},
      {"[fe80::1]", true},      {"agent.internal", true}, {"", false},           {"localhost.", false},
      {"evil.example", false},  {"[::1", false},        {"[::1]x", false},         {"1.2.3", false},
      {"::1", false},           {":80", false},
  };
  // clang-format on
  for (const auto& [host, expected] : cases) EXPECT_EQ(hostAllowed(host, allowed), expected) << host;
}

TEST(HttpRules, CorsListsAreNormalised) {
  EXPECT_EQ(normalizedList({" get", "POST ", "Get", "delete", "post"}, ListKind::Methods), "GET,POST,DELETE");
  EXPECT_EQ(normalizedList({"X-CSRF-Token", "content-TYPE", " x-csrf-token "}, ListKind::HeaderNames),
            "X-Csrf-Token,Content-Type");
  EXPECT_EQ(normalizedList({}, ListKind::Methods), "");
}

TEST(HttpRules, OriginOfTheConsoleAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://console.tavrin.example", "https://console.tavrin.example"},
      {"HTTPS://Console.Example:8443/app?x#y", "https://console.example:8443"},
      {"https://user:pw@console.example/", "https://console.example"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(originOf(uri), expected) << uri;
}

}  // namespace
}  // namespace tavrin::http
