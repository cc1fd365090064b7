#pragma once
// Every write of the log since start, kept in the tray process as the link frames that carry it to
// a console window: the text as written (not the page's HTML), a few bytes of framing each, in
// blocks that are never moved or copied as the store grows.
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
  // Any thread; never waits for a reader.
  void append(std::string_view line);

  // The stored bytes from position `from`, at most `limit` of them. Waits while there are none
  // and `stopWaiting` (read under the store's lock) is false; then returns what there is, maybe
  // nothing.
  std::string read(std::size_t from, std::size_t limit, const std::function<bool()>& stopWaiting);
  // Wakes the readers, so that they check `stopWaiting` again.
  void wakeReaders();

  std::size_t size() const;

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  void appendBytes(std::string_view bytes);

  mutable std::mutex mutex_;
  std::condition_variable grown_;
  std::vector<std::unique_ptr<char[]>> blocks_;  // each kBlockSize; only the written part is touched
  std::size_t size_ = 0;
};

}  // namespace tavrin::gui
