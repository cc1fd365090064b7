// A job's request tasks wait for room on their loop holding only their description, so that
// what a job holds grows with the loop's capacity and not with the number of descriptions.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <thread>

#include "net_harness.hpp"
#include "platform/memory.hpp"
#include "service/svc.hpp"
#include "support/eventually.hpp"
#include "support/fake_api_server.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin::testing::eventually;
using tavrin::testing::FakeApiServer;
using tavrin::testing::RecordedRequest;
using tavrin::testing::Reply;
using tavrin::testing::Step;
using tavrin::testing::StreamScript;
using tavrin::testing::TestServer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces malloc; g++ ships no header for this call of its runtime.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the program has allocated and not yet freed.
std::size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  return ::mallinfo2().uordblks + ::mallinfo2().hblkhd;
#else
  return tavrin::platform::heapBytesInUse();
#endif
}

TEST(RelayAdmission, DescriptionsWaitingForRoomHoldLittleBeyondThemselves) {
  constexpr std::size_t kDescriptions = 600;
  // A task that has begun holds its request, its exchange and its result: several KiB. One that
  // waits for room holds its description and its place in the queue.
  constexpr double kMostBytesPerDescription = 5000;

  TestServer target([](const RecordedRequest&) {
    Reply held;
    held.steps = {Step::hold()};
    return held;
  });
  std::string stream;
  for (std::size_t i = 0; i < kDescriptions; ++i)
    stream += R"({"req_id":"r)" + std::to_string(i) + R"(","method":"GET","url":")" + target.url() + "/held\"}\n";
  FakeApiServer api;
  api.setStream(StreamScript{.body = stream});

  // Two exchange slots: at most a handful of the job's tasks may have begun.
  tavrin::nettest::Harness loop(2);
  tavrin::service::Settings settings;
  settings.apiServerBaseURL = api.url();
  tavrin::service::Svc svc(tavrin::utils::Logger{}, settings, {&loop.engine()});

  const auto before = heapInUse();
  tavrin::utils::Context job;
  svc.StartJob(job, {"held", "Bearer t"});
  // The stream has been read whole (the job task has ended) and both slots hold an exchange.
  const bool waiting =
      eventually([&] { return svc.tasksRunning() == kDescriptions; }, 30s) && target.waitForRequests(2, 30s);
  std::this_thread::sleep_for(200ms);
  const auto grown = static_cast<double>(heapInUse()) - static_cast<double>(before);

  job.cancel();
  target.release();
  ASSERT_TRUE(eventually([&] { return svc.tasksRunning() == 0; }, 30s));
  ASSERT_TRUE(waiting);
  EXPECT_LT(grown / kDescriptions, kMostBytesPerDescription);
}

}  // namespace
