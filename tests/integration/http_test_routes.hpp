#pragma once
// Extra routes that tests add to the agent's router, and request builders for raw exchanges.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "agent/run.hpp"

namespace tavrin::testing {

// What the test routes saw.
struct Probe {
  std::atomic<bool> entered{false};    // a waiting route has begun
  std::atomic<bool> cancelled{false};  // /wait saw its request's context end
  std::atomic<bool> finished{false};   // /hang ran to its end
  std::string lastParam;               // written by /echo before it answers
};

// Adds to options:
//   POST /echo/:jobID      answers the parameter as text
//   GET  /answer/<kind>    the answer kinds: status, nocontent, twice, nothing
//   GET  /boom             throws; /boom/late answers 200 first; /boom/broken throws a broken pipe
//   GET  /wait             waits until its context ends (at most 10 s), then answers 200
//   GET  /hang             waits X-Hang-Ms milliseconds whatever happens, then answers 200
void addTestRoutes(agent::Options& options, std::shared_ptr<Probe> probe);

// "METHOD target HTTP/1.1" with Host, the extra header lines ("Name: value\r\n" each) and a
// Content-Length when body is not empty.
std::string request(std::string_view method, std::string_view target, std::string_view headers = "",
                    std::string_view body = "", std::string_view host = "localhost");

}  // namespace tavrin::testing
