// Named events toward a page: their JSON form, and holding them until the page is ready.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_channel.hpp"

namespace {

using tavrin::shell::EventChannel;

TEST(EventChannel, EncodesNameDataSenderInOrderWithHtmlSafeText) {
  EXPECT_EQ(tavrin::shell::encodeEvent("log_line", "[\"x\"]"), R"({"name":"log_line","data":["x"],"sender":""})");
  EXPECT_EQ(tavrin::shell::encodeEvent("window_show_requested", "[null]", "main"),
            R"({"name":"window_show_requested","data":[null],"sender":"main"})");
  EXPECT_EQ(tavrin::shell::encodeEvent("a<b>&\u2028", "null"),
            R"({"name":"a\u003cb\u003e\u0026\u2028","data":null,"sender":""})");
  EXPECT_EQ(tavrin::shell::dispatchScript("{}"), "window.__tavrin.dispatch({});\n");
}

// A stand-in for the UI thread: posted work runs when the test drains it.
struct FakeUi {
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  std::string evaluated;

  EventChannel channel{[this](std::function<void()> fn) {
                         std::lock_guard lock(mutex);
                         work.push_back(std::move(fn));
                       },
                       [this](std::string script) { evaluated += script; }};

  void drain() {
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex);
        if (work.empty()) return;
        next = std::move(work.front());
        work.pop_front();
      }
      next();
    }
  }
};

TEST(EventChannel, DropsBeforeStartHoldsUntilReadyThenDeliversInOrder) {
  FakeUi ui;
  ui.channel.send("lost;");
  ui.channel.markStarted();
  ui.channel.send("one;");
  ui.channel.send("two;");
  ui.drain();
  EXPECT_EQ(ui.evaluated, "");  // the page has not reported ready

  ui.channel.markReady();
  ui.channel.send("three;");
  ui.drain();
  EXPECT_EQ(ui.evaluated, "one;two;three;");

  ui.channel.markDestroyed();
  ui.channel.send("after;");
  ui.drain();
  EXPECT_EQ(ui.evaluated, "one;two;three;");
}

TEST(EventChannel, ConcurrentSendersKeepEachOwnOrderAndLoseNothing) {
  FakeUi ui;
  ui.channel.markStarted();
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&ui, s] {
      for (int i = 0; i < kEach; ++i) ui.channel.send(std::to_string(s) + ":" + std::to_string(i) + ";");
    });
  }
  ui.channel.markReady();  // in the middle of the burst
  for (auto& sender : senders) sender.join();
  ui.drain();

  std::vector<int> next(kSenders, 0);
  std::size_t at = 0;
  while (at < ui.evaluated.size()) {
    const auto colon = ui.evaluated.find(':', at);
    const auto end = ui.evaluated.find(';', colon);
    const int sender = std::stoi(ui.evaluated.substr(at, colon - at));
    const int index = std::stoi(ui.evaluated.substr(colon + 1, end - colon - 1));
    ASSERT_EQ(index, next[sender]) << "sender " << sender;
    ++next[sender];
    at = end + 1;
  }
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach);
}

}  // namespace
