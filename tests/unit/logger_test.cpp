#include "utils/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/descriptors.hpp"
#include "support/environment.hpp"

namespace tavrin::utils {
namespace {

using namespace std::chrono_literals;

// Keeps every line it is given.
class RecordingWriter : public Writer {
 public:
  std::optional<std::string> write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    return std::nullopt;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FailingWriter : public Writer {
 public:
  std::optional<std::string> write(std::string_view) override { return "disk on fire"; }
};

// The length of the local time at the start of line (2025-03-07T14:05:09.042+0100 or ...Z), or 0.
std::size_t timePrefixLength(std::string_view line) {
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.ddd";
  if (line.size() < shape.size() + 1) return 0;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return 0;
  }
  if (line[shape.size()] == 'Z') return shape.size() + 1;
  if (line[shape.size()] != '+' && line[shape.size()] != '-') return 0;
  const std::string_view zone = line.substr(shape.size() + 1, 4);
  if (zone.size() != 4 || zone.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  return shape.size() + 5;
}

// The line without its time, after checking the time's shape.
std::string withoutTime(const std::string& line) {
  const std::size_t length = timePrefixLength(line);
  EXPECT_NE(length, 0u) << line;
  return line.substr(length);
}

// TZ for as long as it lives; the C library reads it again at each change.
struct TimeZone {
  explicit TimeZone(const char* tz) : tz_(std::in_place, std::vector<std::string>{std::string("TZ=") + tz}) { tzset(); }
  ~TimeZone() {
    tz_.reset();
    tzset();
  }
  std::optional<tavrin::testing::ScopedEnvironment> tz_;
};

TEST(LoggerLine, Shapes) {
  auto writer = std::make_shared<RecordingWriter>();
  const Logger logger = InitLogger(writer);
  const Logger job = logger.with({text("job ID", "j-7")});

  struct Case {
    std::function<void()> log;
    std::string expected;  // everything after the time
  };
  const std::vector<Case> cases = {
      {[&] { logger.info("health check request received"); }, "\t\x1b[32mINFO\x1b[0m\thealth check request received\n"},
      {[&] { logger.info("", {integer("port", 43900)}); }, "\t\x1b[32mINFO\x1b[0m\t\t{\"port\": 43900}\n"},
      {[&] { job.error("task error", {error(std::optional<std::string>("boom"))}); },
       "\t\x1b[31mERROR\x1b[0m\ttask error\t{\"job ID\": \"j-7\", \"error\": \"boom\"}\n"},
      {[&] { job.with({}).with({integer("n", 1)}).warn("w", {integer("n", 2)}); },
       "\t\x1b[33mWARN\x1b[0m\tw\t{\"job ID\": \"j-7\", \"n\": 1, \"n\": 2}\n"},
      {[&] { logger.info("raw\n\tmsg\x01<>", {text("k", "a\nb\tc\x01\r\"\\")}); },
       "\t\x1b[32mINFO\x1b[0m\traw\n\tmsg\x01<>\t{\"k\": \"a\\nb\\tc\\u0001\\r\\\"\\\\\"}\n"},
      {[&] { logger.info("m", {text("k\x1f", "<a & b> \x7f ✅ é")}); },
       "\t\x1b[32mINFO\x1b[0m\tm\t{\"k\\u001f\": \"<a & b> \x7f ✅ é\"}\n"},
      {[&] {
         logger.info("m", {text("k",
                                "a\xff"
                                "b\xc3"
                                "c\xe2\x9c"
                                "d\xed\xa0\x80")});
       },
       "\t\x1b[32mINFO\x1b[0m\tm\t{\"k\": \"a\\ufffdb\\ufffdc\\ufffd\\ufffdd\\ufffd\\ufffd\\ufffd\"}\n"},
      {[&] {
         logger.info("m", {integer("i", -5), duration("d", 1500us), error(std::nullopt)});
       },
       "\t\x1b[32mINFO\x1b[0m\tm\t{\"i\": -5, \"d\": \"1.5ms\"}\n"},
      {[&] { logger.info("only a null error", {error(std::nullopt)}); }, "\t\x1b[32mINFO\x1b[0m\tonly a null error\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].log();
    const auto lines = writer->lines();
    ASSERT_EQ(lines.size(), i + 1);
    EXPECT_EQ(withoutTime(lines.back()), cases[i].expected) << "case " << i;
  }
}

TEST(LoggerLine, NoWriterDropsEntries) { Logger().info("nowhere", {text("k", "v")}); }

TEST(Duration, Text) {
  struct Case {
    std::chrono::nanoseconds value;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {850ns, "850ns"},
      {1000ns, "1µs"},
      {12500ns, "12.5µs"},
      {999999ns, "999.999µs"},
      {1500us, "1.5ms"},
      {1234567ns, "1.234567ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {2h, "2h0m0s"},
      {3min + 250ms, "3m0.25s"},
      {1h + 1ns, "1h0m0.000000001s"},
      {-1500us, "-1.5ms"},
      {-90s, "-1m30s"},
      {std::chrono::nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.value), c.text) << c.value.count();
}

TEST(LocalTime, ZoneOffsets) {
  using std::chrono::system_clock;
  // 2025-03-07T14:05:09.042987 UTC
  const system_clock::time_point when = system_clock::from_time_t(1741356309) + std::chrono::microseconds(42987);
  struct Case {
    const char* tz;
    const char* text;
  };
  const Case cases[] = {
      {"UTC0", "2025-03-07T14:05:09.042Z"},         {"XXX9:30", "2025-03-07T04:35:09.042-0930"},
      {"IST-5:30", "2025-03-07T19:35:09.042+0530"}, {"CET-1", "2025-03-07T15:05:09.042+0100"},
      {"XXX-13", "2025-03-08T03:05:09.042+1300"},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.tz);
    EXPECT_EQ(formatLocalTime(when), c.text) << c.tz;
  }
}

TEST(LocalTime, BeforeTheEpochTruncatesDown) {
  TimeZone zone("UTC0");
  const auto when = std::chrono::system_clock::from_time_t(0) - std::chrono::microseconds(1500);
  EXPECT_EQ(formatLocalTime(when), "1969-12-31T23:59:59.998Z");
}

// Redirects standard error into a pipe for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() {
    EXPECT_TRUE(platform::makePipe(fds_));
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[1], STDERR_FILENO);
  }
  ~CapturedStderr() { restore(); }
  std::string take() {
    restore();
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fds_[0]);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[1]);
    saved_ = -1;
  }
  int fds_[2]{-1, -1};
  int saved_ = -1;
};

TEST(LoggerFailure, FailingWriterReportsOnceOnStderrAndReturns) {
  const Logger logger = InitLogger(std::make_shared<FailingWriter>());
  CapturedStderr captured;
  logger.info("lost", {text("k", "v")});
  logger.error("lost too");
  const std::string out = captured.take();

  const auto first = out.find('\n');
  ASSERT_NE(first, std::string::npos) << out;
  for (const std::string& line : {out.substr(0, first + 1), out.substr(first + 1)}) {
    EXPECT_EQ(withoutTime(line), " write error: disk on fire\n") << out;
  }
}

TEST(FdWriter, WritesWholeLinesAndReportsErrors) {
  int fds[2];
  ASSERT_TRUE(platform::makePipe(fds));
  FdWriter writer(fds[1]);
  EXPECT_EQ(writer.write("one line\n"), std::nullopt);
  close(fds[1]);
  char buf[32];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "one line\n");
  close(fds[0]);

  FdWriter closed(fds[1]);  // closed descriptor
  EXPECT_EQ(closed.write("x\n"), std::optional<std::string>("Bad file descriptor"));

  // A pipe whose reader has gone: the write fails and the process lives on.
  ASSERT_TRUE(platform::makePipe(fds));
  close(fds[0]);
  FdWriter broken(fds[1]);
  EXPECT_EQ(broken.write("x\n"), std::optional<std::string>("Broken pipe"));
  InitLogger(std::make_shared<FdWriter>(fds[1])).info("still here");
  close(fds[1]);
}

TEST(LoggerConcurrency, ManyThreadsProduceWholeLines) {
  int fds[2];
  ASSERT_TRUE(platform::makePipe(fds));
  const Logger logger = InitLogger(std::make_shared<FdWriter>(fds[1]));

  std::string collected;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) collected.append(buf, static_cast<std::size_t>(n));
  });

  constexpr int kThreads = 8, kLines = 200;
  const std::string payload(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Logger mine = logger.with({integer("thread", t)});
      for (int i = 0; i < kLines; ++i) mine.info("entry", {integer("i", i), text("p", payload)});
    });
  }
  for (auto& thread : threads) thread.join();
  close(fds[1]);
  reader.join();
  close(fds[0]);

  const std::string head = "\t\x1b[32mINFO\x1b[0m\tentry\t{\"thread\": ";
  const std::string tail = ", \"p\": \"" + payload + "\"}";
  std::set<std::pair<int, int>> seen;
  std::size_t start = 0;
  while (start < collected.size()) {
    const auto end = collected.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string one = withoutTime(collected.substr(start, end - start));
    int thread = -1, index = -1;
    ASSERT_EQ(one.rfind(head, 0), 0u) << one;
    ASSERT_EQ(std::sscanf(one.c_str() + head.size(), "%d, \"i\": %d", &thread, &index), 2) << one;
    ASSERT_TRUE(one.size() > tail.size() && one.compare(one.size() - tail.size(), tail.size(), tail) == 0) << one;
    EXPECT_TRUE(seen.emplace(thread, index).second) << one;
    start = end + 1;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace tavrin::utils
