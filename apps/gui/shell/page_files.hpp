#pragma once
// The page's files, laid into the program at build time and read as a read-only tree.
#include <span>
#include <string_view>

namespace tavrin::shell {

struct EmbeddedFile {
  std::string_view path;     // "frontend/dist/index.html": no leading slash, "/" between names
  std::string_view content;  // the file's bytes
};

// The files of one tree, in any order.
using FileTree = std::span<const EmbeddedFile>;

// Looks a file up by its exact path; nullptr when the tree holds none.
const EmbeddedFile* findFile(FileTree tree, std::string_view path);

}  // namespace tavrin::shell
