// The page file server as a pure function over a small tree.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/page_file_server.hpp"

namespace {

using tavrin::shell::EmbeddedFile;
using tavrin::shell::PageFileServer;
using tavrin::shell::PageRequest;
using namespace std::string_view_literals;

const std::array kTree{
    EmbeddedFile{"build/logo.png", "\x89PNG\r\n\x1a\nlogo"sv},
    EmbeddedFile{"other/much/deeper/index.html", "<p>not the root</p>"sv},
    EmbeddedFile{"frontend/dist/index.html", "<!doctype html><p>console</p>"sv},
    EmbeddedFile{"frontend/dist/style.css", "body{}"sv},
    EmbeddedFile{"frontend/dist/a b.css", "p{}"sv},
    EmbeddedFile{"frontend/dist/assets/console.js", "export{}"sv},
    EmbeddedFile{"frontend/dist/docs/index.html", "<p>docs</p>"sv},
    EmbeddedFile{"frontend/dist/noindex/readme.txt", "read me"sv},
    EmbeddedFile{"frontend/dist/Inter-Medium.ttf", "\x00\x01\x00\x00\x00\x10glyphs"sv},
    EmbeddedFile{"frontend/dist/blob", "\x01\x02\x03 binary"sv},
    EmbeddedFile{"frontend/dist/notes", "hello world"sv},
    EmbeddedFile{"frontend/dist/PAGE.HTML", "upper"sv},
};

// One request and the answer it must get. The views point at string literals, which outlive the
// generated tests, while the request owns its strings.
struct Case {
  const char* name;
  PageRequest request;
  int status;
  std::string_view contentType;  // "" when the answer must carry none
  std::string_view body;
};

class PageFileServerCases : public testing::TestWithParam<Case> {};

// Compares status, type and body for each row of the two tables below. A fresh server is built
// every time, so no case depends on an earlier one.
TEST_P(PageFileServerCases, Answers) {
  const Case& c = GetParam();
  const auto answer = PageFileServer(kTree).serve(c.request);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.header("Content-Type"), c.contentType);
  EXPECT_EQ(answer.body, c.body);
}

// The path goes in as it would stand in a request, still percent-encoded and with its query, so
// decoding and cutting are left to the server. HEAD requests are built by hand.
PageRequest get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return PageRequest{"GET", std::move(path), std::move(headers)};
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique within its table
// and made of letters, digits or underscores.
std::string caseName(const testing::TestParamInfo<Case>& test) { return test.param.name; }

// The tests compare the whole header value, so a missing or differently spelled charset fails them
// too.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// The 500 answers explain a wrong trailing slash in their body, while a 404 has neither body nor
// type. CannotClimbEncoded goes up two folders, the exact depth of frontend/dist/, so a server
// that followed the decoded dots would find build/logo.png and answer 200. SniffedFont needs the
// sv suffix for its expected body, as the tree does. Head keeps the type of the GET answer but
// sends no content.
INSTANTIATE_TEST_SUITE_P(
    Paths, PageFileServerCases,
    testing::Values(Case{"Root", get("/"), 200, kHtml, "<!doctype html><p>console</p>"},
                    Case{"EmptyPath", get(""), 200, kHtml, "<!doctype html><p>console</p>"},
                    Case{"IndexByName", get("/index.html"), 200, kHtml, "<!doctype html><p>console</p>"},
                    Case{"Stylesheet", get("/style.css"), 200, kCss, "body{}"},
                    Case{"Script", get("/assets/console.js"), 200, "text/javascript; charset=utf-8", "export{}"},
                    Case{"ExtensionInUpperCase", get("/PAGE.HTML"), 200, kHtml, "upper"},
                    Case{"PercentEncoded", get("/a%20b.css"), 200, kCss, "p{}"},
                    Case{"QueryIgnored", get("/style.css?v=2"), 200, kCss, "body{}"},
                    Case{"DuplicateSlashes", get("//assets///console.js"), 200, "text/javascript; charset=utf-8",
                         "export{}"},
                    Case{"DotSegments", get("/./assets/../style.css"), 200, kCss, "body{}"},
                    Case{"FolderIndex", get("/docs/"), 200, kHtml, "<p>docs</p>"},
                    Case{"FolderWithoutSlash", get("/docs"), 500, kText,
                         "page file server: \"docs\" is a folder; ask for \"docs/\"\n"},
                    Case{"FileWithSlash", get("/style.css/"), 500, kText,
                         "page file server: \"style.css\" is a file, not a folder\n"},
                    Case{"FolderWithoutIndex", get("/noindex/"), 404, "", ""},
                    Case{"Missing", get("/missing.png"), 404, "", ""},
                    Case{"CannotClimbOutOfTheRoot", get("/../build/logo.png"), 404, "", ""},
                    Case{"CannotClimbEncoded", get("/%2e%2e/%2E%2E/build/logo.png"), 404, "", ""},
                    Case{"SniffedFont", get("/Inter-Medium.ttf"), 200, "font/ttf", "\x00\x01\x00\x00\x00\x10glyphs"sv},
                    Case{"SniffedBinary", get("/blob"), 200, "application/octet-stream", "\x01\x02\x03 binary"},
                    Case{"SniffedText", get("/notes"), 200, kText, "hello world"},
                    Case{"Head", PageRequest{"HEAD", "/notes", {}}, 200, kText, ""}),
    caseName);

// All of these ask for the 11 bytes of "hello world", at offsets 0 to 10. An end past the content
// is cut to 10, but a start past it is a 416. The two ranges of MoreThanTheContent add up to 22
// bytes, more than the file, so the whole file is sent instead. A tag in If-Range or If-Match
// matches nothing: the first drops the range and the second gives 412. Suffix spells its header in
// lower case, since header names ignore case.
INSTANTIATE_TEST_SUITE_P(
    RangesAndConditions, PageFileServerCases,
    testing::Values(
        Case{"FirstBytes", get("/notes", {{"Range", "bytes=0-3"}}), 206, kText, "hell"},
        Case{"Suffix", get("/notes", {{"range", "bytes=-5"}}), 206, kText, "world"},
        Case{"OpenEnded", get("/notes", {{"Range", "bytes=6-"}}), 206, kText, "world"},
        Case{"EndPastTheContent", get("/notes", {{"Range", "bytes=6-100"}}), 206, kText, "world"},
        Case{"StartPastTheContent", get("/notes", {{"Range", "bytes=20-30"}}), 416, kText,
             "invalid range: failed to overlap\n"},
        Case{"Malformed", get("/notes", {{"Range", "bytes=x-1"}}), 416, kText, "invalid range: failed to overlap\n"},
        Case{"OtherUnit", get("/notes", {{"Range", "items=0-1"}}), 200, kText, "hello world"},
        Case{"MoreThanTheContent", get("/notes", {{"Range", "bytes=0-10,0-10"}}), 200, kText, "hello world"},
        Case{"IfRangeWithoutValidator", get("/notes", {{"Range", "bytes=0-3"}, {"If-Range", "\"v1\""}}), 200, kText,
             "hello world"},
        Case{"IfNoneMatchAny", get("/notes", {{"If-None-Match", "*"}}), 304, "", ""},
        Case{"IfNoneMatchTag", get("/notes", {{"If-None-Match", "\"v1\""}}), 200, kText, "hello world"},
        Case{"IfMatchTag", get("/notes", {{"If-Match", "\"v1\""}}), 412, "", ""},
        Case{"IfMatchAny", get("/notes", {{"If-Match", "*"}}), 200, kText, "hello world"},
        Case{"IfModifiedSinceIgnored", get("/notes", {{"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}}), 200,
             kText, "hello world"}),
    caseName);

// The last 5 of 11 bytes start at 11 - 5 = 6, hence 6-10/11. A range that can't be met reports
// only the total, with a star for the position. HEAD still gives the length that a GET would send.
TEST(PageFileServer, RangeAnswersCarryTheirPosition) {
  const PageFileServer server(kTree);
  EXPECT_EQ(server.serve(get("/notes", {{"Range", "bytes=-5"}})).header("Content-Range"), "bytes 6-10/11");
  EXPECT_EQ(server.serve(get("/notes", {{"Range", "bytes=20-"}})).header("Content-Range"), "bytes */11");
  EXPECT_EQ(server.serve(get("/notes")).header("Accept-Ranges"), "bytes");
  EXPECT_EQ(server.serve(PageRequest{"HEAD", "/notes", {}}).header("Content-Length"), "11");
}

// The two ranges ask for 4 of the 11 bytes, so they stay ranges and don't fall back to the whole
// file. The space after the comma must be accepted.
TEST(PageFileServer, SeveralRangesAreOneMultipartAnswer) {
  const auto answer = PageFileServer(kTree).serve(get("/notes", {{"Range", "bytes=0-1, 6-7"}}));
  ASSERT_EQ(answer.status, 206);
  const std::string_view type = answer.header("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
  // The boundary is read from the answer, so the test doesn't depend on how it is chosen. The body
  // must then use the same one: before each part, in the order asked for, and once more with two
  // closing dashes.
  const std::string boundary(type.substr(type.find('=') + 1));
  EXPECT_EQ(answer.body, "\r\n--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 0-1/11\r\n\r\nhe" +
                             "\r\n--" + boundary +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Range: bytes 6-7/11\r\n\r\nwo" +
                             "\r\n--" + boundary + "--\r\n");
}

// The length compared is that of the index's whole path. In the last case site/myindex.html has 17
// characters and web/pages/index.html has 20, so a search for the bare ending "index.html" would
// wrongly choose site/.
TEST(PageFileServer, RootIsTheFolderOfTheShortestIndex) {
  struct RootCase {
    std::vector<EmbeddedFile> tree;
    std::string root;
  };
  const std::vector<RootCase> cases{
      {{{"frontend/dist/index.html", ""}, {"other/much/deeper/index.html", ""}}, "frontend/dist/"},
      {{{"index.html", ""}, {"frontend/dist/index.html", ""}}, ""},
      {{{"b/index.html", ""}, {"a/index.html", ""}}, "a/"},                       // equal length: lexically first
      {{{"site/myindex.html", ""}, {"web/pages/index.html", ""}}, "web/pages/"},  // "myindex.html" is no index
  };
  for (const auto& c : cases) {
    const PageFileServer server(c.tree);
    // The index files here are empty, so this also checks that an empty file is answered with 200
    // and not taken for a missing one.
    EXPECT_EQ(server.serve(get("/")).status, 200) << c.root;
    EXPECT_EQ(server.root(), c.root);
  }
}

// With no index there is no root to resolve paths against, so even /assets/app.js, which is in the
// tree, gets 500 and not 200. Only the presence of a message is checked, not its wording.
TEST(PageFileServer, WithoutAnIndexEveryRequestFails) {
  const std::vector<EmbeddedFile> tree{{"assets/app.js", "x"}};
  const PageFileServer server(tree);
  for (const char* path : {"/", "/assets/app.js", "/missing"}) {
    const auto answer = server.serve(get(path));
    EXPECT_EQ(answer.status, 500) << path;
    EXPECT_FALSE(answer.body.empty()) << path;
  }
}

// A known extension wins over the content: a.png is image/png though its bytes are not. The
// content decides for the rest, such as icon.ico, which holds PNG bytes. In dir.v1/file the dot
// belongs to the folder, so the GIF signature gives the type. The HTML check must skip leading
// spaces and ignore case.
TEST(PageFileServer, ContentTypeByExtensionThenSniffing) {
  const std::vector<std::pair<std::pair<std::string_view, std::string_view>, std::string_view>> cases{
      {{"a.avif", ""}, "image/avif"},
      {{"a.gif", ""}, "image/gif"},
      {{"a.htm", ""}, "text/html; charset=utf-8"},
      {{"a.jpeg", ""}, "image/jpeg"},
      {{"a.jpg", ""}, "image/jpeg"},
      {{"a.mjs", ""}, "text/javascript; charset=utf-8"},
      {{"a.json", ""}, "application/json"},
      {{"a.pdf", ""}, "application/pdf"},
      {{"a.png", "not a png"}, "image/png"},
      {{"a.svg", ""}, "image/svg+xml"},
      {{"a.wasm", ""}, "application/wasm"},
      {{"a.webp", ""}, "image/webp"},
      {{"a.xml", ""}, "text/xml; charset=utf-8"},
      {{"noext", "  <HTML><body>"}, "text/html; charset=utf-8"},
      {{"noext", "<?xml version=\"1.0\"?>"}, "text/xml; charset=utf-8"},
      {{"icon.ico", "\x89PNG\r\n\x1a\n...."}, "image/png"},
      {{"photo", "\xFF\xD8\xFF\xE0"}, "image/jpeg"},
      {{"doc", "%PDF-1.7"}, "application/pdf"},
      {{"dir.v1/file", "GIF89a"}, "image/gif"},
  };
  for (const auto& [input, type] : cases) {
    EXPECT_EQ(tavrin::shell::contentTypeFor(input.first, input.second), type) << input.first;
  }
}

// A step up with nothing left to remove is dropped: in a/../../b the first one cancels a, the
// second does nothing, and b remains. The trailing slash is lost as well, so the cleaned path
// alone can't tell /docs/ from /docs.
TEST(PageFileServer, CleanPath) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"", ""},           {"a/b", "a/b"}, {"a//b/", "a/b"}, {"./a/./b", "a/b"},
      {"a/../../b", "b"}, {"../..", ""},  {"a/b/..", "a"},
  };
  for (const auto& [path, clean] : cases) EXPECT_EQ(tavrin::shell::cleanPath(path), clean) << path;
}

}  // namespace
