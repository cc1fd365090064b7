#pragma once
// Serves the embedded page files to the web view: a pure function from request to answer.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/page_files.hpp"

namespace tavrin::shell {

struct PageRequest {
  std::string method = "GET";
  std::string path = "/";                                    // the URL's path, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in any case
};

struct PageResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (first match, case-insensitive), empty when absent.
  std::string_view header(std::string_view name) const;
};

class PageFileServer {
 public:
  // The root is the folder of the shortest path ending in "index.html" (the tree's top folder
  // when it holds one; ties go to the lexically first).
  explicit PageFileServer(FileTree tree);

  PageResponse serve(const PageRequest& request) const;

  // "frontend/dist/" style prefix of the root; empty for the top folder or when there is none.
  const std::string& root() const { return root_; }

 private:
  FileTree tree_;
  std::string root_;
  bool hasRoot_ = false;
};

// Removes dot segments and duplicate slashes; never climbs above the top. Keeps no leading or
// trailing slash: "a//b/../c/" -> "a/c".
std::string cleanPath(std::string_view path);

// The content type for a file: by its extension, else by sniffing its first 512 bytes, else
// "application/octet-stream".
std::string contentTypeFor(std::string_view path, std::string_view content);

}  // namespace tavrin::shell
