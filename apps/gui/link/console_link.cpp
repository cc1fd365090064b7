#include "link/console_link.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace tavrin::gui::link {

std::array<char, kHeaderSize> frameHeader(Frame type, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  std::array<char, kHeaderSize> header{static_cast<char>(type)};
  for (std::size_t i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((length >> (8 * i)) & 0xffU);
  return header;
}

void appendFrame(std::string& out, Frame type, std::string_view payload) {
  const auto header = frameHeader(type, payload.size());
  out.append(header.data(), header.size());
  out.append(payload);
}

std::size_t payloadSize(std::string_view header) {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size |= std::uint32_t{static_cast<unsigned char>(header[1 + i])} << (8 * i);
  return size;
}

void FrameReader::feed(std::string_view bytes, const Handler& handle) {
  pending_.append(bytes);
  std::size_t at = 0;
  while (pending_.size() - at >= kHeaderSize) {
    const std::size_t size = payloadSize(std::string_view(pending_).substr(at, kHeaderSize));
    if (pending_.size() - at - kHeaderSize < size) break;
    handle(static_cast<Frame>(pending_[at]), std::string_view(pending_).substr(at + kHeaderSize, size));
    at += kHeaderSize + size;
  }
  pending_.erase(0, at);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

}  // namespace tavrin::gui::link
