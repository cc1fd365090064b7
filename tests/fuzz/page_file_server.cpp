// The page file server, a pure function, on arbitrary requests against a small tree. Its
// path cleaning never climbs above the top.
#include <array>

#include "fuzz_input.hpp"
#include "shell/page_file_server.hpp"

namespace {

using namespace tavrin::shell;

const std::array kTree{
    EmbeddedFile{"frontend/dist/index.html", "<!doctype html><title>t</title>"},
    EmbeddedFile{"frontend/dist/style.css", "body{}"},
    EmbeddedFile{"frontend/dist/assets/app.js", "console.log(1)"},
    EmbeddedFile{"frontend/dist/Inter-Medium.ttf", std::string_view("\0\1\0\0font", 8)},
    EmbeddedFile{"frontend/secret.txt", "outside the root"},
};

bool climbs(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const PageFileServer server(kTree);
  tavrin::fuzz::Input input(data, size);
  PageRequest request;
  request.method = input.until();
  request.path = input.until();
  while (!input.empty()) {
    std::string name(input.until(':'));
    request.headers.emplace_back(std::move(name), std::string(input.until()));
  }

  FUZZ_CHECK(!climbs(cleanPath(request.path)));
  const auto answer = server.serve(request);
  FUZZ_CHECK(answer.body.find("outside the root") == std::string::npos);
  (void)contentTypeFor(request.path, answer.body);
  return 0;
}
