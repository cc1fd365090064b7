// The tray's line store and the frames that carry it to the console window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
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
  for (std::size_t at = 0; at < store.size();) {
    const std::string bytes = store.read(at, piece, [] { return true; });
    ASSERT_FALSE(bytes.empty());
    ASSERT_LE(bytes.size(), piece);
    at += bytes.size();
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
  std::thread reader([&] { got = store.read(0, 100, [&] { return woken.load(); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  woken = true;
  store.wakeReaders();
  reader.join();
  EXPECT_EQ(got, "");

  std::thread waiting([&] { got = store.read(0, 100, [] { return false; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  store.append("late\n");
  waiting.join();
  EXPECT_EQ(got.substr(tavrin::gui::link::kHeaderSize), "late\n");
}

}  // namespace
