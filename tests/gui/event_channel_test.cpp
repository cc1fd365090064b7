// Named events toward a page: their JSON form, and holding them until the page is ready.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_channel.hpp"

namespace {

using tavrin::shell::EventChannel;

// The data argument is JSON text placed as it stands: `["x"]` arrives as an array, not as a quoted
// string. Without a third argument the sender is still written, as an empty string.
TEST(EventChannel, EncodesNameDataSenderInOrderWithHtmlSafeText) {
  EXPECT_EQ(tavrin::shell::encodeEvent("log_line", "[\"x\"]"), R"({"name":"log_line","data":["x"],"sender":""})");
  EXPECT_EQ(tavrin::shell::encodeEvent("window_show_requested", "[null]", "main"),
            R"({"name":"window_show_requested","data":[null],"sender":"main"})");
  // The input holds the character U+2028 itself, while the raw string expects its six-character
  // escape. The four escaped characters could otherwise end a script element or a line inside a
  // page.
  EXPECT_EQ(tavrin::shell::encodeEvent("a<b>&\u2028", "null"),
            R"({"name":"a\u003cb\u003e\u0026\u2028","data":null,"sender":""})");
}

// A stand-in for the UI thread: posted work runs when the test drains it.
struct FakeUi {
  // Guards work alone, as several senders may post at once. deliveries has no lock, so the channel
  // may call its second function only from work that drain runs.
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  std::vector<std::string> deliveries;  // each a JSON array of events

  EventChannel channel{[this](std::function<void()> fn) {
                         std::lock_guard lock(mutex);
                         work.push_back(std::move(fn));
                       },
                       [this](std::string events) { deliveries.push_back(std::move(events)); }};

  void drain() {
    while (true) {
      std::function<void()> next;
      {
        // The lock ends before next() runs, so that work may post more work without locking this
        // mutex twice; the loop then runs that too.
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
  ui.channel.send("0");
  ui.channel.markStarted();
  ui.channel.send("1");
  ui.channel.send("2");
  ui.drain();
  EXPECT_EQ(ui.deliveries, std::vector<std::string>{});  // the page has not reported ready

  ui.channel.markReady();
  ui.channel.send("3");
  ui.drain();
  // "0" was sent before markStarted and is gone. The held "1" and "2" share one array with "3",
  // which was sent before the drain.
  EXPECT_EQ(ui.deliveries, std::vector<std::string>{"[1,2,3]"});

  ui.channel.send("4");
  ui.drain();
  EXPECT_EQ(ui.deliveries, (std::vector<std::string>{"[1,2,3]", "[4]"}));

  ui.channel.markDestroyed();
  ui.channel.send("5");
  ui.drain();
  EXPECT_EQ(ui.deliveries, (std::vector<std::string>{"[1,2,3]", "[4]"}));
}

TEST(EventChannel, ConcurrentSendersKeepEachOwnOrderAndLoseNothing) {
  FakeUi ui;
  ui.channel.markStarted();
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&ui, s] {
      // The number carries its sender: with 2000 each, event 5 of sender 2 is 4005, and 4005 /
      // 2000 gives 2, 4005 % 2000 gives 5.
      for (int i = 0; i < kEach; ++i) ui.channel.send(std::to_string(s * kEach + i));
    });
  }
  ui.channel.markReady();  // in the middle of the burst
  for (auto& sender : senders) sender.join();
  ui.drain();

  std::vector<int> next(kSenders, 0);
  for (const std::string& delivery : ui.deliveries) {
    ASSERT_TRUE(delivery.size() > 2 && delivery.front() == '[' && delivery.back() == ']') << delivery;
    std::istringstream events(delivery.substr(1, delivery.size() - 2));
    for (std::string event; std::getline(events, event, ',');) {
      const int number = std::stoi(event);
      const int sender = number / kEach;
      ASSERT_EQ(number % kEach, next[sender]) << "sender " << sender;
      ++next[sender];
    }
  }
  // The order check above cannot notice events missing at a sender's end; this count does.
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kEach);
}

}  // namespace
