#include "tray/line_store.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "link/console_link.hpp"

namespace tavrin::gui {

// The open block's room is taken once; sealing clears it and keeps the room.
LineStore::LineStore() { open_.reserve(kBlockSize); }

void LineStore::append(std::string_view line) {
  const auto header = link::frameHeader(link::Frame::Line, line.size());
  {
    std::lock_guard lock(mutex_);
    appendBytes({header.data(), header.size()});
    appendBytes(line);
  }
  grown_.notify_all();
}

void LineStore::appendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), kBlockSize - open_.size());
    open_.append(bytes.substr(0, part));
    size_ += part;
    bytes.remove_prefix(part);
    if (open_.size() == kBlockSize) sealOpenBlock();
  }
}

// Under the lock: a fraction of a millisecond for a block of log lines, once per several hundred lines.
void LineStore::sealOpenBlock() {
  auto block = std::make_unique<SealedBlock>();
  std::string compressed(compressBound(kBlockSize), '\0');
  uLongf size = compressed.size();
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(open_.data()),
                open_.size(), Z_DEFAULT_COMPRESSION) == Z_OK) {
    block->bytes.assign(compressed.data(), size);
    block->compressed = true;
  } else {
    block->bytes = open_;
  }
  sealed_.push_back(std::move(block));
  open_.clear();
}

std::string LineStore::expand(std::string_view compressed) {
  std::string bytes(kBlockSize, '\0');
  uLongf size = bytes.size();
  // Only memory can fail for bytes that this store compressed.
  if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK)
    throw std::bad_alloc();
  return bytes;
}

std::string LineStore::read(std::size_t from, std::size_t limit, const std::function<bool()>& stopWaiting) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return size_ > from || stopWaiting(); });
  if (size_ <= from) return {};
  const std::size_t block = from / kBlockSize;
  const std::size_t offset = from % kBlockSize;
  if (block == sealed_.size()) return open_.substr(offset, limit);
  const SealedBlock& sealed = *sealed_[block];
  lock.unlock();
  return sealed.compressed ? expand(sealed.bytes).substr(offset, limit) : sealed.bytes.substr(offset, limit);
}

void LineStore::wakeReaders() {
  { std::lock_guard lock(mutex_); }
  grown_.notify_all();
}

std::size_t LineStore::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace tavrin::gui
