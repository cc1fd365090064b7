#pragma once
// Every write of the log since start, kept in the tray process as the link frames that carry it to
// a console window: the text as written (not the page's HTML), a few bytes of framing each. Full
// blocks are kept compressed, which takes log lines to a tenth of their size or less; only a
// console that starts reads them back.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "link/console_link.hpp"

namespace tavrin::gui {

class LineStore {
 public:
  // Where one reader is: its place in the store, and in the frame it has read a part of.
  class Cursor {
   public:
    std::size_t position() const { return position_; }

   private:
    friend class LineStore;
    // Hands the store's bytes at the cursor to `out`.
    void take(std::string_view bytes, std::string& out);
    void follow(std::string_view bytes);
    // Ends the frame in progress with stand-in bytes, adds `note` as a line, and goes on at `resume`.
    void skipTo(std::size_t resume, std::string_view note, std::string& out);

    std::size_t position_ = 0;
    std::array<char, link::kHeaderSize> header_{};
    std::size_t headerBytes_ = 0;  // of the header in progress
    std::size_t payloadLeft_ = 0;  // of the frame in progress, once its header is whole
  };

  LineStore();

  // Any thread; never waits for a reader.
  void append(std::string_view line);

  // The stored bytes from the cursor on, at most `limit` of them, and moves the cursor past them.
  // Waits while there are none and `stopWaiting` (read under the store's lock) is false; then
  // returns what there is, maybe nothing. A block that cannot be read back loses its lines alone:
  // the frame in progress is ended with stand-ins ('?'), a line says what was lost, and the bytes
  // go on with the first frame after that block.
  std::string read(Cursor& cursor, std::size_t limit, const std::function<bool()>& stopWaiting);
  // Wakes the readers, so that they check `stopWaiting` again.
  void wakeReaders();

  std::size_t size() const;

 private:
  friend struct LineStoreDamage;  // the tests' way to damage a block
  static constexpr std::size_t kBlockSize = std::size_t{64} << 10;
  static constexpr std::size_t kNoFrame = kBlockSize;

  // A full block: compressed, or as it is when there was no memory to compress it.
  struct SealedBlock {
    std::string bytes;
    bool compressed = false;
    std::size_t firstFrame = kNoFrame;  // where the first frame that begins in it begins
  };

  void appendBytes(std::string_view bytes);
  void sealOpenBlock();
  // Under the lock: the position of the first frame that begins after `block`.
  std::size_t firstFrameAfter(std::size_t block) const;

  mutable std::mutex mutex_;
  std::condition_variable grown_;
  // Never changed once stored, so a reader expands one outside the lock.
  std::vector<std::unique_ptr<const SealedBlock>> sealed_;
  std::string open_;  // the bytes after the sealed blocks, fewer than kBlockSize; room for a block
  std::size_t openFirstFrame_ = kNoFrame;
  std::size_t size_ = 0;
};

}  // namespace tavrin::gui
