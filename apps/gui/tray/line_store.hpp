#pragma once
// Every write of the log since start, kept in the tray process as the link frames that carry it to
// a console window: the text as written (not the page's HTML), a few bytes of framing each. Full
// blocks are kept compressed, which takes log lines to a tenth of their size or less; only a
// console that starts reads them back.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::gui {

class LineStore {
 public:
  LineStore();

  // Any thread; never waits for a reader.
  void append(std::string_view line);

  // The stored bytes from position `from`, at most `limit` of them and at most to the end of a
  // block. Waits while there are none and `stopWaiting` (read under the store's lock) is false;
  // then returns what there is, maybe nothing.
  std::string read(std::size_t from, std::size_t limit, const std::function<bool()>& stopWaiting);
  // Wakes the readers, so that they check `stopWaiting` again.
  void wakeReaders();

  std::size_t size() const;

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;

  // A full block: compressed, or as it is when there was no memory to compress it.
  struct SealedBlock {
    std::string bytes;
    bool compressed = false;
  };

  void appendBytes(std::string_view bytes);
  void sealOpenBlock();
  static std::string expand(std::string_view compressed);

  mutable std::mutex mutex_;
  std::condition_variable grown_;
  // Never changed once stored, so a reader expands one outside the lock.
  std::vector<std::unique_ptr<const SealedBlock>> sealed_;
  std::string open_;  // the bytes after the sealed blocks, fewer than kBlockSize; room for a block
  std::size_t size_ = 0;
};

}  // namespace tavrin::gui
