/*
 * Stores the log as one stream of frames, cut into blocks of 65,536 bytes wherever a frame happens
 * to be. `append` fills the open block and seals it when full; `read` turns a cursor's position
 * into a block and an offset, and expands compressed blocks on the way. Positions count
 * uncompressed bytes, so sealing moves none. The cursor follows frame bounds so that a block that
 * cannot be expanded is bridged without breaking the stream.
 */
#include "tray/line_store.hpp"

#include <algorithm>
#include <optional>

#include "utils/logger.hpp"
#include "utils/zlib.hpp"

namespace tavrin::gui {
namespace {

// The log line that stands where lines were lost, written as the logger writes its lines.
std::string lostLinesNote(std::size_t bytes, const std::string& cause) {
  struct Capture final : utils::Writer {
    std::string line;
    std::optional<std::string> write(std::string_view written) override {
      line = written;
      return std::nullopt;
    }
  };
  const auto capture = std::make_shared<Capture>();
  utils::Logger(capture).error("stored log lines lost: a block of them cannot be read back",
                               {utils::integer("bytes", static_cast<std::int64_t>(bytes)), utils::error(cause)});
  return capture->line;
}

}  // namespace

void LineStore::Cursor::take(std::string_view bytes, std::string& out) {
  out.append(bytes);
  position_ += bytes.size();
  follow(bytes);
}

// Keeps track of where frames begin and end in the bytes handed out.
void LineStore::Cursor::follow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (payloadLeft_ > 0) {
      const std::size_t part = std::min(payloadLeft_, bytes.size());
      payloadLeft_ -= part;
      bytes.remove_prefix(part);
      continue;
    }
    // A read may stop inside a header, so its bytes are gathered one by one across calls.
    header_[headerBytes_++] = bytes.front();
    bytes.remove_prefix(1);
    if (headerBytes_ == link::kHeaderSize) {
      headerBytes_ = 0;
      payloadLeft_ = link::payloadSize({header_.data(), header_.size()});
    }
  }
}

// A header's missing bytes are zeros, so the frame is as long as its bytes already sent say.
void LineStore::Cursor::skipTo(std::size_t resume, std::string_view note, std::string& out) {
  std::string ending(headerBytes_ > 0 ? link::kHeaderSize - headerBytes_ : 0, '\0');
  // `follow` must see the padding first: only a whole header sets `payloadLeft_`, the payload
  // still to fill.
  follow(ending);
  ending.append(payloadLeft_, '?');
  payloadLeft_ = 0;
  out += ending;
  link::appendFrame(out, link::Frame::Line, note);
  position_ = resume;
}

// The open block's room is taken once; sealing clears it and keeps the room.
LineStore::LineStore() { open_.reserve(kBlockSize); }

void LineStore::append(std::string_view line) {
  const auto header = link::frameHeader(link::Frame::Line, line.size());
  {
    std::lock_guard lock(mutex_);
    // Noted before the bytes go in, since they may fill the block and seal it with this value.
    if (openFirstFrame_ == kNoFrame) openFirstFrame_ = open_.size();
    appendBytes({header.data(), header.size()});
    appendBytes(line);
  }
  grown_.notify_all();
}

void LineStore::appendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    // At least 1, as a full block is sealed at once.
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
  if (auto compressed = utils::zlib::compress(open_, utils::zlib::Format::Zlib, utils::zlib::kDefaultLevel)) {
    block->bytes = std::move(*compressed);
    block->compressed = true;
  } else {
    block->bytes = open_;
  }
  block->firstFrame = openFirstFrame_;
  sealed_.push_back(std::move(block));
  open_.clear();
  openFirstFrame_ = kNoFrame;
}

std::size_t LineStore::firstFrameAfter(std::size_t block) const {
  // Blocks wholly inside one long frame have no first frame. After a 200,000-byte frame from
  // position 0, blocks 1 and 2 are passed over and the next frame is found at 3 * 65,536 + 3,392 =
  // 200,000.
  for (std::size_t later = block + 1; later < sealed_.size(); ++later)
    if (sealed_[later]->firstFrame != kNoFrame) return later * kBlockSize + sealed_[later]->firstFrame;
  if (openFirstFrame_ != kNoFrame) return sealed_.size() * kBlockSize + openFirstFrame_;
  return size_;
}

std::string LineStore::read(Cursor& cursor, std::size_t limit, const std::function<bool()>& stopWaiting) {
  std::unique_lock lock(mutex_);
  grown_.wait(lock, [&] { return size_ > cursor.position() || stopWaiting(); });
  std::string out;
  while (out.size() < limit && cursor.position() < size_) {
    const std::size_t block = cursor.position() / kBlockSize;
    const std::size_t offset = cursor.position() % kBlockSize;
    // Cannot wrap: a note may take `out` past `limit`, but then the loop has ended.
    const std::size_t room = limit - out.size();
    if (block == sealed_.size()) {
      cursor.take(std::string_view(open_).substr(offset, room), out);
      continue;
    }
    const SealedBlock& sealed = *sealed_[block];
    if (!sealed.compressed) {
      cursor.take(std::string_view(sealed.bytes).substr(offset, room), out);
      continue;
    }
    // Writers go on while this block expands; `sealed_` may grow meanwhile, but that moves its
    // pointers and not the blocks.
    lock.unlock();
    const auto expanded = utils::zlib::expand(sealed.bytes, utils::zlib::Format::Zlib, kBlockSize);
    if (expanded) cursor.take(std::string_view(expanded.value()).substr(offset, room), out);
    lock.lock();
    if (!expanded) {
      // Needs the lock again. The loss is counted from the cursor, and includes the rest of a
      // frame that runs on into later blocks.
      const std::size_t resume = firstFrameAfter(block);
      cursor.skipTo(resume, lostLinesNote(resume - cursor.position(), expanded.error().message), out);
    }
  }
  return out;
}

// Taking the lock, even for nothing, waits out a reader between its check of `stopWaiting` and its
// sleep, which would miss the notice.
void LineStore::wakeReaders() {
  { std::lock_guard lock(mutex_); }
  grown_.notify_all();
}

std::size_t LineStore::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace tavrin::gui
