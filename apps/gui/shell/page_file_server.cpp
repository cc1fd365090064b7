#include "shell/page_file_server.hpp"

#include <algorithm>

#include "shell/http_ranges.hpp"
#include "text/text.hpp"

namespace tavrin::shell {
namespace {

constexpr std::string_view kIndex = "index.html";

using text::equalsIgnoreCase;

// Decodes %XX escapes; a malformed escape is kept as written (the router refuses it instead).
std::string percentDecodeKeepingMalformed(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = text::hexValue(path[i + 1]);
      const int low = text::hexValue(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

std::string_view headerOf(const PageRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

bool hasHeader(const PageRequest& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return equalsIgnoreCase(header.first, name); });
}

PageResponse textAnswer(int status, std::string text) {
  PageResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::move(text);
  return response;
}

PageResponse statusOnly(int status) {
  PageResponse response;
  response.status = status;
  return response;
}

// The file has no entity tag and no modification time, so If-Match holds only for "*",
// If-None-Match fails only for "*", and the date preconditions never apply.
std::optional<PageResponse> checkPreconditions(const PageRequest& request) {
  const bool safe = request.method == "GET" || request.method == "HEAD";
  if (hasHeader(request, "If-Match")) {
    const std::string_view value = headerOf(request, "If-Match");
    if (value.find('*') == std::string_view::npos) return statusOnly(412);
  }
  if (hasHeader(request, "If-None-Match")) {
    const std::string_view value = headerOf(request, "If-None-Match");
    if (value.find('*') != std::string_view::npos) return statusOnly(safe ? 304 : 412);
  }
  return std::nullopt;
}

std::string multipartBoundary(std::string_view content) {
  std::string boundary = "tavrin-byteranges-3f9a1c";
  while (content.find(boundary) != std::string_view::npos) boundary.push_back('x');
  return boundary;
}

std::string contentRange(const ByteRange& range, std::size_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.first + range.length - 1) + "/" +
         std::to_string(size);
}

PageResponse serveContent(const PageRequest& request, std::string_view name, std::string_view content) {
  if (auto refused = checkPreconditions(request)) return std::move(*refused);

  const std::string type = contentTypeFor(name, content);
  RangeRequest ranges;
  if (hasHeader(request, "Range") && !hasHeader(request, "If-Range") &&
      (request.method == "GET" || request.method == "HEAD")) {
    ranges = parseRange(headerOf(request, "Range"), content.size());
  }

  PageResponse response;
  response.headers.emplace_back("Accept-Ranges", "bytes");
  switch (ranges.kind) {
    case RangeRequest::Kind::Whole:
      response.headers.emplace_back("Content-Type", type);
      response.body.assign(content);
      break;
    case RangeRequest::Kind::Unsatisfiable:
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(content.size()));
      response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      response.body = "invalid range: failed to overlap\n";
      break;
    case RangeRequest::Kind::Ranges:
      response.status = 206;
      if (ranges.ranges.size() == 1) {
        const ByteRange& range = ranges.ranges.front();
        response.headers.emplace_back("Content-Type", type);
        response.headers.emplace_back("Content-Range", contentRange(range, content.size()));
        response.body.assign(content.substr(range.first, range.length));
      } else {
        const std::string boundary = multipartBoundary(content);
        response.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + boundary);
        for (const ByteRange& range : ranges.ranges) {
          response.body += "\r\n--" + boundary + "\r\nContent-Type: " + type +
                           "\r\nContent-Range: " + contentRange(range, content.size()) + "\r\n\r\n";
          response.body.append(content.substr(range.first, range.length));
        }
        response.body += "\r\n--" + boundary + "--\r\n";
      }
      break;
  }
  response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
  if (request.method == "HEAD") response.body.clear();
  return response;
}

}  // namespace

const EmbeddedFile* findFile(FileTree tree, std::string_view path) {
  const auto found =
      std::find_if(tree.begin(), tree.end(), [&](const EmbeddedFile& file) { return file.path == path; });
  return found == tree.end() ? nullptr : &*found;
}

std::string_view PageResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view segment : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(segment);
  }
  return out;
}

PageFileServer::PageFileServer(FileTree tree) : tree_(tree) {
  std::string_view best;
  for (const EmbeddedFile& file : tree_) {
    const std::string_view path = file.path;
    if (!path.ends_with(kIndex)) continue;
    const std::string_view folder = path.substr(0, path.size() - kIndex.size());
    if (!folder.empty() && folder.back() != '/') continue;  // "myindex.html" is not an index
    if (!hasRoot_ || path.size() < best.size() || (path.size() == best.size() && path < best)) best = path;
    hasRoot_ = true;
  }
  if (hasRoot_) root_.assign(best.substr(0, best.size() - kIndex.size()));
}

PageResponse PageFileServer::serve(const PageRequest& request) const {
  if (!hasRoot_) return textAnswer(500, "page file server: no index.html among the page files\n");

  std::string_view raw = request.path;
  if (const auto query = raw.find_first_of("?#"); query != std::string_view::npos) raw = raw.substr(0, query);
  std::string decoded = percentDecodeKeepingMalformed(raw);
  std::string_view asked = decoded;
  if (asked.starts_with('/')) asked.remove_prefix(1);
  const bool trailingSlash = asked.empty() || asked.ends_with('/');
  const std::string name = cleanPath(asked);
  const std::string full = root_ + name;

  const bool isFolder =
      name.empty() || std::any_of(tree_.begin(), tree_.end(), [&](const EmbeddedFile& file) {
        return file.path.size() > full.size() && file.path.starts_with(full) && file.path[full.size()] == '/';
      });
  if (isFolder) {
    if (!trailingSlash)
      return textAnswer(500, "page file server: \"" + name + "\" is a folder; ask for \"" + name + "/\"\n");
    const std::string index = name.empty() ? root_ + std::string(kIndex) : full + "/" + std::string(kIndex);
    const EmbeddedFile* file = findFile(tree_, index);
    if (file == nullptr) return statusOnly(404);
    return serveContent(request, index, file->content);
  }

  const EmbeddedFile* file = findFile(tree_, full);
  if (file == nullptr) return statusOnly(404);
  if (trailingSlash) return textAnswer(500, "page file server: \"" + name + "\" is a file, not a folder\n");
  return serveContent(request, full, file->content);
}

}  // namespace tavrin::shell
