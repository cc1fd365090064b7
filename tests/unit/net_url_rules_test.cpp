// User information in URLs never reaches an error text or a log line, however the URL parses.
#include <gtest/gtest.h>

#include "net/client.hpp"
#include "net/url_rules.hpp"

namespace {

using tavrin::net::redactUrl;

struct Case {
  const char* raw;
  const char* shown;
};

const Case kCases[] = {
    // Passwords: the user name stays, the password becomes "***".
    {"http://user:secret@host/p?q#f", "http://user:***@host/p?q#f"},
    {"https://user:@host", "https://user:***@host"},
    {"http://user:se@cret@host:8080/", "http://user:***@host:8080/"},
    {"http://user:sec%23ret@[::1]:80/", "http://user:***@[::1]:80/"},
    {"http://user:se\\cret@host/", "http://user:***@host/"},
    // Passwords holding a character that ends the authority.
    {"http://user:se#cret@host/", "http://user:***@host/"},
    {"http://user:se/cret@host/", "http://user:***@host/"},
    {"http://user:se?cret@host/x?y", "http://user:***@host/x?y"},
    {"http://user:a/b?c#d@host:1/", "http://user:***@host:1/"},
    {"http://user:S3CRET#PW@host/", "http://user:***@host/"},
    {"http://user:123/x@host/", "http://user:***@host/"},
    {"//user:se/cret@host/", "//user:***@host/"},
    // A user part alone may be a token: masked whole.
    {"http://SECRET@host/", "http://***@host/"},
    {"http://SE@CRET@host/", "http://***@host/"},
    // A user name holding '@': where it ends is unsure, so the whole user information goes.
    {"http://to@ken.1:00@host/x", "http://***@host/x"},
    // No "//": read as a scheme, yet still masked.
    {"user:secret@host/x", "user:***@host/x"},
    {"user:se/cret@host", "user:***@host"},
    // An '@' in the path, query or fragment cannot be told from one ending a password that
    // holds '/', '?' or '#': everything before the last '@' is masked.
    {"http://host:8080/users/a@b.example?to=c@d#e@f", "http://host:***@f"},
    {"http://[::1]:80/a@b", "http://***@b"},
    {"http://host/p/a:b@c", "http://***@c"},
    // No user information: unchanged.
    {"http://host/", "http://host/"},
    {"localhost:8080/x@y", "localhost:8080/x@y"},
    {"/relative@x", "/relative@x"},
    {"", ""},
};

// The last '@' of the authority ends the user information, as in browsers: the request goes to
// the host after it, never to a host made of part of the password.
TEST(UrlParsing, LastAtEndsTheUserInformation) {
  struct ParseCase {
    const char* raw;
    const char* userinfo;  // decoded
    const char* host;
    const char* path;
  };
  const ParseCase cases[] = {
      {"http://user:p@ss@127.0.0.1:8080/x", "user:p@ss", "127.0.0.1", "/x"},
      {"http://a@b@c/", "a@b", "c", "/"},
      {"http://a@b:1@c?q=d@e", "a@b:1", "c", ""},
      {"http://user:pw@host/p@th", "user:pw", "host", "/p@th"},
      {"http://host/a@b@c", "", "host", "/a@b@c"},
      {"http://us er:p w@x@host/", "us er:p w@x", "host", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto parsed = tavrin::net::parseUrl(c.raw);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed.value().userinfo(), c.userinfo);
    EXPECT_EQ(parsed.value().host(), c.host);
    EXPECT_EQ(parsed.value().path(), c.path);
  }
}

TEST(UrlRedaction, UserInformationIsMasked) {
  for (const auto& c : kCases) EXPECT_EQ(redactUrl(c.raw), c.shown) << c.raw;
}

// Every error text that names a URL masks it, whether the URL parses or not.
TEST(UrlRedaction, ErrorTextsHoldNoSecret) {
  struct SecretCase {
    const char* raw;
    const char* secret;
  };
  const SecretCase cases[] = {
      {"http://user:se#cret@127.0.0.1/", "cret"},
      {"http://user:se/cret@127.0.0.1/", "cret"},
      {"http://user:se?cret@127.0.0.1/", "cret"},
      {"http://SECRET@127.0.0.1/", "SECRET"},
      {"http://user:secret@127.0.0.1:99999/", "cret"},
      {"http://user:secret@[::1/", "cret"},
      {"http://user:secret@host name/", "cret"},
      {"http://SECRET@ho\x01st/", "SECRET"},
      {"http://user:S3CRET#PW@host/", "S3CRET"},
      {"http://user:S3CRET#PW@host/", "PW"},
      {"http://user:123/x@host/", "123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto made = tavrin::net::makeRequest("GET", c.raw);
    const std::string text = made ? tavrin::net::exchangeError("GET", c.raw, "cause") : made.error().message;
    EXPECT_EQ(text.find(c.secret), std::string::npos) << text;
  }
}

}  // namespace
