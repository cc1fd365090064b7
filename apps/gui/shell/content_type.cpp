#include <algorithm>
#include <array>
#include <string>

#include "shell/page_file_server.hpp"
#include "text/text.hpp"

namespace tavrin::shell {
namespace {

struct Extension {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kExtensions{
    Extension{".avif", "image/avif"},
    Extension{".css", "text/css; charset=utf-8"},
    Extension{".gif", "image/gif"},
    Extension{".htm", "text/html; charset=utf-8"},
    Extension{".html", "text/html; charset=utf-8"},
    Extension{".jpeg", "image/jpeg"},
    Extension{".jpg", "image/jpeg"},
    Extension{".js", "text/javascript; charset=utf-8"},
    Extension{".mjs", "text/javascript; charset=utf-8"},
    Extension{".json", "application/json"},
    Extension{".pdf", "application/pdf"},
    Extension{".png", "image/png"},
    Extension{".svg", "image/svg+xml"},
    Extension{".wasm", "application/wasm"},
    Extension{".webp", "image/webp"},
    Extension{".xml", "text/xml; charset=utf-8"},
};

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A byte that text never holds.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// An HTML tag at the start (after whitespace), case-insensitive, followed by a space or ">".
bool startsWithTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (text::toLowerAscii(data[i]) != tag[i]) return false;
  }
  const char after = data[tag.size()];
  return after == ' ' || after == '>';
}

// A signature with a mask: data & mask must equal pattern.
struct Signature {
  std::string_view mask;
  std::string_view pattern;
  std::string_view type;
};

using namespace std::string_view_literals;
// clang-format off
const std::array kSignatures{
    Signature{"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, "application/pdf"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, "application/postscript"sv},
    Signature{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, "text/plain; charset=utf-16be"sv},
    Signature{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, "text/plain; charset=utf-16le"sv},
    Signature{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, "text/plain; charset=utf-8"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
    Signature{"\xFF\xFF"sv, "BM"sv, "image/bmp"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, "image/gif"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, "image/gif"sv},
    Signature{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    Signature{"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, "font/woff"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, "font/woff2"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, "font/otf"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, "font/ttf"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "ttcf"sv, "font/collection"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "\x00" "asm"sv, "application/wasm"sv},
    Signature{"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, "application/x-gzip"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, "application/zip"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"sv},
    Signature{"\xFF\xFF\xFF\xFF"sv, "\x1A\x45\xDF\xA3"sv, "video/webm"sv},
    Signature{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "fLaC\x00\x00\x00\x22\x00\x00\x00\x00\x00\x00\x00\x00"sv, "audio/flac"sv},
};

constexpr std::array kHtmlTags{"<!doctype html"sv, "<html"sv, "<head"sv,   "<script"sv, "<iframe"sv,
                               "<h1"sv,            "<div"sv,  "<font"sv,   "<table"sv,  "<a"sv,
                               "<style"sv,         "<title"sv, "<b"sv,     "<body"sv,   "<br"sv,
                               "<p"sv,             "<!--"sv};
// clang-format on

bool matches(std::string_view data, const Signature& signature) {
  if (data.size() < signature.pattern.size()) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    const auto masked = static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(signature.mask[i]);
    if (masked != static_cast<unsigned char>(signature.pattern[i])) return false;
  }
  return true;
}

std::string sniff(std::string_view content) {
  const std::string_view data = content.substr(0, 512);
  std::size_t start = 0;
  while (start < data.size() && isWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  const std::string_view text = data.substr(start);
  for (const std::string_view tag : kHtmlTags) {
    if (tag == "<!--"sv ? text.starts_with(tag) : startsWithTag(text, tag)) return "text/html; charset=utf-8";
  }
  if (text.starts_with("<?xml"sv)) return "text/xml; charset=utf-8";
  for (const Signature& signature : kSignatures) {
    if (matches(data, signature)) return std::string(signature.type);
  }
  if (std::none_of(data.begin(), data.end(), [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); })) {
    return "text/plain; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace

std::string contentTypeFor(std::string_view path, std::string_view content) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(), text::toLowerAscii);
    for (const Extension& known : kExtensions) {
      if (known.extension == extension) return std::string(known.type);
    }
  }
  return sniff(content);
}

}  // namespace tavrin::shell
