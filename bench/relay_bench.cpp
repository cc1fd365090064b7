// Relay benchmarks: direct execution and job relay throughput against a local target, each
// divided by the target's own rate measured in the same run, and the agent's memory.
//
//   relay_bench AGENT_BINARY [SECONDS [direct|job|memory|cost|body|start [BASELINE_BINARY]]]
//
// The start part alone compares start-up with a baseline binary, when one is given.
// Prints figures; never fails on a figure.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "relay_start.hpp"
#include "relay_wrk.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin::bench::runWrk;
using tavrin::bench::WrkRun;
using tavrin::testing::ChildProcess;
using tavrin::testing::Reply;
using tavrin::testing::TestServer;

constexpr int kJobSize = 20000;

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

tavrin::testing::ServerOptions serverOptions(int threads, bool record) {
  tavrin::testing::ServerOptions options;
  options.threads = threads;
  options.record = record;
  return options;
}

struct Agent {
  std::uint16_t port;
  std::unique_ptr<ChildProcess> process;
};

Agent startAgent(const std::string& binary, const std::string& apiServer) {
  const auto port = tavrin::testing::freePort();
  auto process = std::make_unique<ChildProcess>(
      std::vector<std::string>{binary, "--port", std::to_string(port), "--api-server", apiServer});
  tavrin::testing::RawOptions quick;
  quick.timeout = 1000ms;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      auto r =
          tavrin::testing::rawExchange("127.0.0.1", port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", quick);
      if (r.status == 200) return {port, std::move(process)};
    } catch (const std::exception&) {
      // not listening yet
    }
    std::this_thread::sleep_for(100ms);
  }
  std::fprintf(stderr, "the agent did not start:\n%s\n%s\n", process->stdoutText().c_str(),
               process->stderrText().c_str());
  std::exit(1);
}

std::string directRequestJson(const std::string& targetUrl) {
  return R"({"method":"GET","url":")" + targetUrl + R"(/"})";
}

double targetRate(const std::string& targetUrl, std::chrono::seconds duration, double* p50, double* p99) {
  WrkRun run;
  run.url = targetUrl + "/";
  run.duration = duration;
  run.headers = {"Connection: close"};
  auto result = runWrk(run);
  if (!result) return 0;
  *p50 = result->p50Ms;
  *p99 = result->p99Ms;
  std::printf("target alone (Connection: close, 64 connections): %.0f req/s, p50 %.2f ms, p99 %.2f ms\n",
              result->requestsPerSecond, result->p50Ms, result->p99Ms);
  return result->requestsPerSecond;
}

void directExecution(const std::string& agentBinary, const std::string& targetUrl, std::chrono::seconds duration,
                     double ownRate, double ownP50, double ownP99) {
  auto agent = startAgent(agentBinary, "http://127.0.0.1:9");
  WrkRun run;
  run.url = "http://127.0.0.1:" + std::to_string(agent.port) + "/execute-request";
  run.duration = duration;
  run.luaScript = tavrin::bench::postJsonScript(directRequestJson(targetUrl));
  auto result = runWrk(run);
  if (!result) {
    std::printf("direct execution: wrk failed\n");
    return;
  }
  std::printf("direct execution through the agent (64 connections): %.0f req/s, p50 %.2f ms, p99 %.2f ms, %ld errors\n",
              result->requestsPerSecond, result->p50Ms, result->p99Ms, result->errors);
  std::printf("  ratio to the target's own rate: %.2f (goal >= 0.4)\n",
              ownRate > 0 ? result->requestsPerSecond / ownRate : 0.0);
  std::printf("  latency added by the relay: p50 %.2f ms, p99 %.2f ms\n", result->p50Ms - ownP50,
              result->p99Ms - ownP99);
}

// Memory given back once the work is over: RSS at the end and a while later, against idle; and
// whether the agent then exits on SIGTERM, which it does only once no task is left.
void reportMemoryGivenBack(ChildProcess& agent, const tavrin::bench::Memory& idle) {
  const auto done = tavrin::bench::processMemory(agent.pid());
  std::this_thread::sleep_for(115s);
  const auto later = tavrin::bench::processMemory(agent.pid());
  std::printf("  RSS idle %.1f MB, peak %.1f MB, at the end %.1f MB, 115 s later %.1f MB (goal < 2x idle)\n",
              idle.rssKiB / 1024.0, done.peakKiB / 1024.0, done.rssKiB / 1024.0, later.rssKiB / 1024.0);
  std::printf("  of which anonymous: idle %.1f MB, 115 s later %.1f MB\n", idle.anonKiB / 1024.0,
              later.anonKiB / 1024.0);
  agent.signal(SIGTERM);
  const auto ended = agent.wait(10s);
  std::printf("  on SIGTERM the agent %s\n", ended ? "exited" : "was still running 10 s later");
}

void jobRelay(const std::string& agentBinary, const std::string& targetUrl, double ownRate) {
  std::string stream;
  for (int i = 0; i < kJobSize; ++i)
    stream += R"({"req_id":"r)" + std::to_string(i) + R"(","method":"GET","url":")" + targetUrl + "/" +
              std::to_string(i) + "\"}\n";
  const std::string warmUpStream = R"({"req_id":"w","method":"GET","url":")" + targetUrl + "/w\"}\n";
  TestServer api(
      [&](const tavrin::testing::RecordedRequest& r) {
        if (r.method != "GET") return Reply::text(200, "");
        return Reply::text(200, r.target.ends_with("/warm") ? warmUpStream : stream, "application/x-ndjson");
      },
      serverOptions(2, true));
  auto agent = startAgent(agentBinary, api.url());
  const auto runJob = [&agent](const std::string& id) {
    return tavrin::testing::rawExchange("127.0.0.1", agent.port,
                                        "POST /run/" + id +
                                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer bench\r\n"
                                            "Content-Length: 0\r\n\r\n");
  };
  // The agent opens its API client's library with the first job: idle is measured after a job of
  // one description, so that the memory given back is compared with an agent that has worked.
  std::this_thread::sleep_for(1s);
  const auto beforeAnyJob = tavrin::bench::processMemory(agent.process->pid());
  if (runJob("warm").status != 200 || !api.waitForRequests(2, 10s)) {
    std::printf("job relay: the warm-up job failed\n");
    return;
  }
  std::this_thread::sleep_for(6s);  // past the heap's 5 s of quiet, after which memory is given back
  const auto idle = tavrin::bench::processMemory(agent.process->pid());

  const auto start = std::chrono::steady_clock::now();
  if (auto run = runJob("bench"); run.status != 200) {
    std::printf("job relay: POST /run answered %d\n", run.status);
    return;
  }
  const bool complete = api.waitForRequests(kJobSize + 3, 600s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::set<std::string> delivered;
  std::size_t posts = 0;
  for (const auto& r : api.requests())
    if (r.method == "POST" && r.target.find("/bench/") != std::string::npos) {
      delivered.insert(r.target);
      ++posts;
    }
  const double rate = kJobSize / seconds;
  std::printf("job relay of %d descriptions: %s after %.2f s, %zu posts for %zu distinct results\n", kJobSize,
              complete ? "complete" : "INCOMPLETE", seconds, posts, delivered.size());
  std::printf("  %.0f descriptions/s, ratio to the target's own rate: %.2f (goal >= 0.2)\n", rate,
              ownRate > 0 ? rate / ownRate : 0.0);
  std::printf("  RSS before any job %.1f MB; idle below is after a job of one description\n",
              beforeAnyJob.rssKiB / 1024.0);
  reportMemoryGivenBack(*agent.process, idle);
}

void memory(const std::string& agentBinary) {
  Reply slow = Reply::text(200, "slow");
  slow.headDelay = 1000ms;
  TestServer target([slow](const tavrin::testing::RecordedRequest&) { return slow; }, serverOptions(2, false));
  auto agent = startAgent(agentBinary, "http://127.0.0.1:9");
  std::this_thread::sleep_for(1s);
  const auto idle = tavrin::bench::processMemory(agent.process->pid());

  WrkRun run;
  run.url = "http://127.0.0.1:" + std::to_string(agent.port) + "/execute-request";
  run.connections = 1000;
  run.threads = 2;
  run.duration = 10s;
  run.timeout = 10s;
  run.luaScript = tavrin::bench::postJsonScript(directRequestJson(target.url()));
  auto result = runWrk(run);
  const auto busy = tavrin::bench::processMemory(agent.process->pid());
  std::printf(
      "memory: idle RSS %.1f MB, peak RSS at 1000 concurrent direct executions %.1f MB "
      "(goal <= 46)\n",
      idle.rssKiB / 1024.0, busy.peakKiB / 1024.0);
  if (result)
    std::printf("  %.0f req/s against a target that answers after 1 s, p50 %.0f ms, %ld errors\n",
                result->requestsPerSecond, result->p50Ms, result->errors);
  reportMemoryGivenBack(*agent.process, idle);
}

// The agent's peak memory growth for one direct execution of a large body, as a multiple of the
// body: ASCII text is relayed as it is, while each byte of 0xFF becomes a 6-byte \ufffd escape.
// A large request body echoed by the target is held as the inbound text, the record's body,
// the outgoing request, the echoed answer and its record, unless they are moved along.
void largeBodies(const std::string& agentBinary) {
  struct Case {
    const char* name;
    std::size_t size;
    char byte;
    bool sent;  // the body goes out in the request and comes back; otherwise the target makes it
    double goal;
  };
  for (const Case c :
       {Case{"100 MiB of ASCII", 100u << 20, 'a', false, 2.5}, Case{"50 MiB of 0xFF", 50u << 20, '\xff', false, 8},
        Case{"60 MiB request body, echoed", 60u << 20, 'a', true, 3}}) {
    const Reply big =
        Reply::text(200, c.sent ? std::string() : std::string(c.size, c.byte), "application/octet-stream");
    TestServer target(
        [&big](const tavrin::testing::RecordedRequest& r) {
          return r.body.empty() ? big : Reply::text(200, r.body, "application/octet-stream");
        },
        serverOptions(1, false));
    auto agent = startAgent(agentBinary, "http://127.0.0.1:9");
    std::this_thread::sleep_for(1s);
    const auto idle = tavrin::bench::processMemory(agent.process->pid());
    const std::string body =
        c.sent ? R"({"method":"POST","url":")" + target.url() + R"(/","body":")" + std::string(c.size, c.byte) + "\"}"
               : directRequestJson(target.url());
    const auto started = std::chrono::steady_clock::now();
    const auto answer = tavrin::testing::rawExchange(
        "127.0.0.1", agent.port,
        "POST /execute-request HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body,
        tavrin::testing::RawOptions{std::chrono::milliseconds(120000)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto after = tavrin::bench::processMemory(agent.process->pid());
    std::printf(
        "large body, %s: peak RSS growth %.2f times the body (goal <= %.1f), answer %.0f MiB in %.1f s, "
        "status %d\n",
        c.name, static_cast<double>(after.peakKiB - idle.rssKiB) * 1024.0 / static_cast<double>(c.size), c.goal,
        static_cast<double>(answer.body.size()) / (1 << 20), seconds, answer.status);
  }
}

// User plus system CPU time of a process so far, in seconds.
double cpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The agent's CPU time and system calls per direct execution, 4 connections kept alive toward
// the agent, each execution a fresh connection to the target. System calls are counted by
// strace (when installed) in a second run, since tracing slows the agent down.
void cost(const std::string& agentBinary, const std::string& targetUrl, std::chrono::seconds duration) {
  auto agent = startAgent(agentBinary, "http://127.0.0.1:9");
  WrkRun run;
  run.url = "http://127.0.0.1:" + std::to_string(agent.port) + "/execute-request";
  run.connections = 4;
  run.threads = 1;
  run.duration = duration;
  run.luaScript = tavrin::bench::postJsonScript(directRequestJson(targetUrl));
  const double before = cpuSeconds(agent.process->pid());
  auto result = runWrk(run);
  const double cpu = cpuSeconds(agent.process->pid()) - before;
  if (!result || result->requests == 0) return;
  std::printf("cost per direct execution: %.0f us of the agent's CPU (goal <= 150)", cpu * 1e6 / result->requests);

  const std::string traceFile = "/tmp/relay-bench-strace.txt";
  std::remove(traceFile.c_str());
  std::unique_ptr<ChildProcess> trace;
  try {
    trace = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/strace", "-c", "-f", "-o", traceFile,
                                                                    "-p", std::to_string(agent.process->pid())});
  } catch (const std::exception&) {
    std::printf("; strace is not installed, no system call count\n");
    return;
  }
  std::this_thread::sleep_for(1s);
  auto traced = runWrk(run);
  trace->signal(SIGINT);
  trace->wait(10s);
  std::ifstream summary(traceFile);
  std::string line;
  long calls = 0;
  while (std::getline(summary, line))
    if (line.find(" total") != std::string::npos) {
      std::istringstream words(line);
      std::string percent, seconds, perCall;
      words >> percent >> seconds >> perCall >> calls;
    }
  if (traced && traced->requests > 0 && calls > 0)
    std::printf(", %.1f system calls (goal <= 16)\n", static_cast<double>(calls) / traced->requests);
  else
    std::printf("; the system call count failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: relay_bench AGENT_BINARY [SECONDS]\n");
    return 2;
  }
  const std::string agentBinary = argv[1];
  const std::chrono::seconds duration(argc > 2 ? std::atoi(argv[2]) : 5);
  raiseDescriptorLimit();

  // An optional third argument picks one part: direct, job, memory, cost, body or start.
  const std::string only = argc > 3 ? argv[3] : "";
  const auto wanted = [&only](const char* part) { return only.empty() || only == part; };
  if (only == "start") {
    tavrin::bench::startUp(agentBinary, argc > 4 ? argv[4] : "");
    return 0;
  }

  auto target = TestServer::fixed(Reply::text(200, "hello"), serverOptions(1, false));
  double ownP50 = 0, ownP99 = 0;
  const double ownRate = targetRate(target->url(), duration, &ownP50, &ownP99);
  if (wanted("direct")) directExecution(agentBinary, target->url(), duration, ownRate, ownP50, ownP99);
  if (wanted("job")) jobRelay(agentBinary, target->url(), ownRate);
  if (wanted("memory")) memory(agentBinary);
  if (wanted("cost")) cost(agentBinary, target->url(), duration);
  if (wanted("body")) largeBodies(agentBinary);
  if (wanted("start")) tavrin::bench::startUp(agentBinary, "");
  return 0;
}
