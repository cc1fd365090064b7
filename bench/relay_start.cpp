/*
 * Times how long a server process takes to become ready, and prints the median over repeated runs.
 * Each run starts a fresh process on a port picked as free, polls it until it answers or 10 s
 * pass, then ends it with SIGTERM. A second binary, when given, is run right after the first in
 * each round, so that a slow change in machine load falls on both alike.
 */
#include "relay_start.hpp"

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/raw_client.hpp"

namespace tavrin::bench {
namespace {

using namespace std::chrono_literals;

// An odd count gives a true middle figure: 21 / 2 is index 10 once sorted, with ten figures on
// either side.
constexpr int kRuns = 21;

// Milliseconds from starting the agent to its first 200 on /health, polled every 0.5 ms; a
// negative figure when it never answered.
double oneStart(const std::string& binary) {
  const auto port = tavrin::testing::freePort();
  tavrin::testing::RawOptions quick;
  quick.timeout = 1000ms;
  // Taken before the process is created, so the cost of creating it is part of the figure.
  const auto started = std::chrono::steady_clock::now();
  tavrin::testing::ChildProcess agent({binary, "--port", std::to_string(port), "--api-server", "http://127.0.0.1:9"});
  double elapsed = -1;
  while (std::chrono::steady_clock::now() - started < 10s) {
    try {
      const auto answer =
          tavrin::testing::rawExchange("127.0.0.1", port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", quick);
      if (answer.status == 200) {
        elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        break;
      }
    } catch (const std::exception&) {
      // not listening yet
    }
    std::this_thread::sleep_for(500us);
  }
  agent.signal(SIGTERM);
  agent.wait(10s);
  return elapsed;
}

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// figures.
double median(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  return figures.empty() ? 0 : figures[figures.size() / 2];
}

}  // namespace

void startUp(const std::string& agentBinary, const std::string& baselineBinary) {
  std::vector<double> agent;
  std::vector<double> baseline;
  for (int i = 0; i < kRuns; ++i) {
    agent.push_back(oneStart(agentBinary));
    if (!baselineBinary.empty()) baseline.push_back(oneStart(baselineBinary));
  }
  const auto failed = [](const std::vector<double>& figures) {
    return std::any_of(figures.begin(), figures.end(), [](double ms) { return ms < 0; });
  };
  // Without a baseline its list is empty, and any_of over an empty range is false.
  if (failed(agent) || failed(baseline)) std::printf("start-up: an agent did not answer /health within 10 s\n");
  std::printf("start-up to the first 200 on /health: %.1f ms (median of %d)", median(agent), kRuns);
  if (!baselineBinary.empty())
    std::printf("; before the change %.1f ms; ratio after/before %.2f", median(baseline),
                median(agent) / median(baseline));
  std::printf("\n");
}

}  // namespace tavrin::bench
