#include "line_store.hpp"

#include <algorithm>
#include <cstring>

#include "console_link.hpp"

namespace tavrin::gui {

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
    const std::size_t offset = size_ % kBlockSize;
    // `new char[]` leaves the block's pages untouched until they are written.
    if (offset == 0 && size_ / kBlockSize == blocks_.size())
      blocks_.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
    const std::size_t part = std::min(bytes.size(), kBlockSize - offset);
    std::memcpy(blocks_[size_ / kBlockSize].get() + offset, bytes.data(), part);
    size_ += part;
    bytes.remove_prefix(part);
  }
}

std::string LineStore::read(std::size_t from, std::size_t limit, const std::function<bool()>& stopWaiting) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return size_ > from || stopWaiting(); });
  std::string out;
  if (size_ <= from) return out;
  out.resize(std::min(size_ - from, limit));
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t at = from + done;
    const std::size_t part = std::min(out.size() - done, kBlockSize - at % kBlockSize);
    std::memcpy(out.data() + done, blocks_[at / kBlockSize].get() + at % kBlockSize, part);
    done += part;
  }
  return out;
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
