// The tray's line store and the frames that carry it to the console window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/console_link.hpp"
#include "tray/line_store.hpp"

namespace {

using tavrin::gui::LineStore;
using tavrin::gui::link::Frame;
using tavrin::gui::link::FrameReader;

struct Received {
  std::vector<std::pair<Frame, std::string>> frames;
  FrameReader::Handler handler() {
    return [this](Frame type, std::string_view payload) { frames.emplace_back(type, std::string(payload)); };
  }
};

// Lines of every size that matters: empty, one byte, binary, and longer than several blocks of the
// store, one that compresses well and one that does not.
std::vector<std::string> sampleLines() {
  std::string noise(200003, '\0');
  std::uint32_t state = 12345;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  return {"", "a", std::string("\0\xff\n", 3), std::string(300007, 'x'), noise, "INFO\tafter the long ones\n"};
}

void expectReadBackInPieces(const std::vector<std::string>& lines, std::size_t piece) {
  LineStore store;
  for (const auto& line : lines) store.append(line);
  Received received;
  FrameReader reader;
  for (LineStore::Cursor cursor; cursor.position() < store.size();) {
    const std::string bytes = store.read(cursor, piece, [] { return true; });
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), piece);
    reader.feed(bytes, received.handler());
  }
  ASSERT_EQ(received.frames.size(), lines.size()) << "pieces of " << piece;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(received.frames[i].first, Frame::Line);
    EXPECT_EQ(received.frames[i].second, lines[i]) << "line " << i << ", pieces of " << piece;
  }
}

TEST(ConsoleLink, TheStoreReadBackInAnyPiecesGivesEveryLineInOrder) {
  // Pieces that cut frame headers, over the short lines alone (a byte at a time through the long
  // ones would take minutes), and pieces that cross blocks.
  auto shortLines = sampleLines();
  std::erase_if(shortLines, [](const std::string& line) { return line.size() > 100; });
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4}}) expectReadBackInPieces(shortLines, piece);
  for (const std::size_t piece : {std::size_t{4093}, std::size_t{65537}, std::size_t{1} << 20})
    expectReadBackInPieces(sampleLines(), piece);
}

// A reader sends the store in pieces as large as it asks for, so a read does not stop where a
// block ends.
TEST(ConsoleLink, AReadGivesAsMuchAsItsLimitAcrossBlocks) {
  LineStore store;
  for (const auto& line : sampleLines()) store.append(line);
  std::string whole;
  for (LineStore::Cursor cursor; cursor.position() < store.size();)
    whole += store.read(cursor, std::size_t{1} << 30, [] { return true; });
  ASSERT_EQ(whole.size(), store.size());
  for (const std::size_t from : {std::size_t{0}, std::size_t{1000}, std::size_t{65536}}) {
    for (const std::size_t limit : {std::size_t{65537}, std::size_t{200000}, std::size_t{1} << 20}) {
      LineStore::Cursor cursor;
      if (from > 0) store.read(cursor, from, [] { return true; });
      const std::string bytes = store.read(cursor, limit, [] { return true; });
      EXPECT_EQ(bytes, whole.substr(from, limit)) << "from " << from << ", at most " << limit;
    }
  }
}

}  // namespace

namespace tavrin::gui {

// Puts bytes that are no compressed block in place of one.
struct LineStoreDamage {
  static constexpr std::size_t kBlockSize = LineStore::kBlockSize;
  static void damage(LineStore& store, std::size_t block) {
    std::lock_guard lock(store.mutex_);
    auto damaged = std::make_unique<LineStore::SealedBlock>(*store.sealed_.at(block));
    ASSERT_TRUE(damaged->compressed);
    damaged->bytes = "not a compressed block";
    store.sealed_[block] = std::move(damaged);
  }
};

}  // namespace tavrin::gui

namespace {

using tavrin::gui::LineStoreDamage;
constexpr std::size_t kBlock = LineStoreDamage::kBlockSize;

// What a reader gets when block `damaged` cannot be read back: the lines before it; the line that
// runs into it, with its bytes from the block on as '?' (a header that the block cuts is completed
// with zeros); a note (nullopt here); the lines that begin after the block.
std::vector<std::optional<std::string>> expectedAfterLoss(const std::vector<std::string>& lines, std::size_t damaged) {
  const std::size_t start = damaged * kBlock;
  const std::size_t end = start + kBlock;
  std::vector<std::optional<std::string>> expected;
  bool noted = false;
  std::size_t at = 0;
  for (const auto& line : lines) {
    const std::size_t frameEnd = at + tavrin::gui::link::kHeaderSize + line.size();
    if (frameEnd <= start) {
      expected.emplace_back(line);
    } else if (at < start && start - at >= tavrin::gui::link::kHeaderSize) {
      std::string cut = line.substr(0, start - at - tavrin::gui::link::kHeaderSize);
      cut.resize(line.size(), '?');
      expected.emplace_back(cut);
    } else if (at < start) {
      auto header = tavrin::gui::link::frameHeader(Frame::Line, line.size());
      std::fill(header.begin() + static_cast<std::ptrdiff_t>(start - at), header.end(), '\0');
      expected.emplace_back(std::string(tavrin::gui::link::payloadSize({header.data(), header.size()}), '?'));
    } else if (at >= end) {
      if (!std::exchange(noted, true)) expected.emplace_back(std::nullopt);
      expected.emplace_back(line);
    }
    at = frameEnd;
  }
  if (!noted) expected.emplace_back(std::nullopt);
  return expected;
}

std::vector<std::string> numberedLines(std::size_t bytes) {
  std::vector<std::string> lines;
  for (std::size_t total = 0; total < bytes; total += lines.back().size() + tavrin::gui::link::kHeaderSize)
    lines.push_back("INFO\tline " + std::to_string(lines.size()) + "\n");
  return lines;
}

// Lost memory or a fault elsewhere may leave a block that cannot be expanded; a console that
// starts then shows every other line, and where the lost ones were.
TEST(ConsoleLink, ABlockThatCannotBeReadBackLosesItsOwnLinesAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::size_t damaged;
  };
  auto headerCut = std::vector<std::string>{std::string(kBlock - 2 * tavrin::gui::link::kHeaderSize + 3, 'x'),
                                            std::string(300, 'y')};
  auto longLine = std::vector<std::string>{"first\n", std::string(200000, 'z')};
  for (auto* lines : {&headerCut, &longLine})
    for (auto& line : numberedLines(3 * kBlock)) lines->push_back(line);
  const std::vector<Case> cases = {
      {"short lines, a block in the middle", numberedLines(5 * kBlock), 2},
      {"short lines, the first block", numberedLines(3 * kBlock), 0},
      {"short lines, the last full block", numberedLines(3 * kBlock + 100), 2},
      {"a header cut where the block begins", headerCut, 1},
      {"a line that runs through the block and past it", longLine, 1},
  };
  for (const auto& [name, lines, damaged] : cases) {
    for (const std::size_t piece : {std::size_t{4093}, std::size_t{1} << 20}) {
      LineStore store;
      for (const auto& line : lines) store.append(line);
      LineStoreDamage::damage(store, damaged);
      Received received;
      FrameReader reader;
      for (LineStore::Cursor cursor; cursor.position() < store.size();)
        reader.feed(store.read(cursor, piece, [] { return true; }), received.handler());
      const auto expected = expectedAfterLoss(lines, damaged);
      ASSERT_EQ(received.frames.size(), expected.size()) << name << ", pieces of " << piece;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(received.frames[i].first, Frame::Line);
        if (expected[i]) {
          EXPECT_EQ(received.frames[i].second, *expected[i]) << name << ", line " << i << ", pieces of " << piece;
        } else {
          EXPECT_NE(received.frames[i].second.find("stored log lines lost"), std::string::npos)
              << name << ": " << received.frames[i].second;
        }
      }
    }
  }
}

TEST(ConsoleLink, FramesOfOtherTypesKeepTheirPlace) {
  std::string stream;
  tavrin::gui::link::appendFrame(stream, Frame::Line, "one\n");
  tavrin::gui::link::appendFrame(stream, Frame::Show, {});
  tavrin::gui::link::appendFrame(stream, Frame::Command, "7 state");
  Received received;
  FrameReader reader;
  reader.feed(stream.substr(0, 3), received.handler());
  EXPECT_TRUE(received.frames.empty());
  reader.feed(stream.substr(3), received.handler());
  EXPECT_EQ(received.frames, (std::vector<std::pair<Frame, std::string>>{
                                 {Frame::Line, "one\n"}, {Frame::Show, ""}, {Frame::Command, "7 state"}}));
}

// A reader waits for lines, and is released by a wake when it has something else to do.
TEST(ConsoleLink, AReaderWaitsForLinesOrAWake) {
  LineStore store;
  std::atomic<bool> woken{false};
  std::string got = "unset";
  LineStore::Cursor cursor;
  std::thread reader([&] { got = store.read(cursor, 100, [&] { return woken.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  woken = true;
  store.wakeReaders();
  reader.join();
  EXPECT_EQ(got, "");

  std::thread waiting([&] { got = store.read(cursor, 100, [] { return false; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  store.append("late\n");
  waiting.join();
  EXPECT_EQ(got.substr(tavrin::gui::link::kHeaderSize), "late\n");
}

}  // namespace
