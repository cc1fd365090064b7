// The tray's line store and the frames that carry it to the console window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console_link.hpp"
#include "line_store.hpp"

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

// Lines of every size that matters: empty, one byte, binary, and longer than one block of the store.
std::vector<std::string> sampleLines() {
  return {"", "a", std::string("\0\xff\n", 3), std::string((1 << 20) + 7, 'x'), "INFO\tafter the long one\n"};
}

TEST(ConsoleLink, TheStoreReadBackInAnyPiecesGivesEveryLineInOrder) {
  LineStore store;
  const auto lines = sampleLines();
  for (const auto& line : lines) store.append(line);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{4}, std::size_t{4093}, std::size_t{1} << 20}) {
    Received received;
    FrameReader reader;
    for (std::size_t at = 0; at < store.size();) {
      const std::string bytes = store.read(at, piece, [] { return true; });
      ASSERT_FALSE(bytes.empty());
      at += bytes.size();
      reader.feed(bytes, received.handler());
    }
    ASSERT_EQ(received.frames.size(), lines.size()) << "pieces of " << piece;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(received.frames[i].first, Frame::Line);
      EXPECT_EQ(received.frames[i].second, lines[i]) << "line " << i << ", pieces of " << piece;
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
