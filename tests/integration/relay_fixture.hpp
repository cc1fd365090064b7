#pragma once
// Shared pieces of the relay tests: log lines without their time, calls to the agent's routes.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "running_agent.hpp"
#include "support/eventually.hpp"
#include "support/raw_client.hpp"
#include "support/test_server.hpp"

namespace relay_test {

using namespace std::chrono_literals;
using tavrin::testing::RawResponse;
using tavrin::testing::RecordedRequest;
using tavrin::testing::Reply;
using tavrin::testing::RunningAgent;
using tavrin::testing::Step;
using tavrin::testing::TestServer;

// A log line from the tab after its time on: "\t<level>\t<message>[\t{fields}]\n".
inline std::string withoutTime(std::string_view line) {
  const auto tab = line.find('\t');
  return std::string(tab == std::string_view::npos ? line : line.substr(tab));
}

// The expected line without its time; fields as written between the braces.
inline std::string logLine(std::string_view level, std::string_view message, std::string_view fields = {}) {
  static constexpr std::string_view kColours[][2] = {{"INFO", "\x1b[32m"}, {"WARN", "\x1b[33m"}, {"ERROR", "\x1b[31m"}};
  std::string colour;
  for (const auto& entry : kColours)
    if (entry[0] == level) colour = entry[1];
  std::string line = "\t" + colour + std::string(level) + "\x1b[0m\t" + std::string(message);
  if (!fields.empty()) line += "\t{" + std::string(fields) + "}";
  return line + "\n";
}

// The agent's log lines holding needle, without their time.
inline std::vector<std::string> linesWith(const tavrin::testing::RunningAgent& agent, std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& line : agent.log().matching(needle)) out.push_back(withoutTime(line));
  return out;
}

// True once at least n lines hold needle.
inline bool waitForLines(const tavrin::testing::RunningAgent& agent, std::string_view needle, std::size_t n,
                         std::chrono::milliseconds timeout) {
  return tavrin::testing::eventually([&] { return agent.log().matching(needle).size() >= n; }, timeout);
}

// POST path with the given head lines and body to the agent.
inline tavrin::testing::RawResponse post(const tavrin::testing::RunningAgent& agent, std::string_view path,
                                         std::string_view headLines, std::string_view body = {}) {
  std::string bytes = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headLines) +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return tavrin::testing::rawExchange("127.0.0.1", agent.port(), bytes);
}

// A JSON string literal of text (quotes and backslashes escaped), for building expected lines.
inline std::string jsonQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Target answers that the Reply helpers do not make.
inline tavrin::testing::Reply faultyReply(tavrin::testing::Fault fault, std::string body = {}) {
  tavrin::testing::Reply reply;
  reply.fault = fault;
  reply.body = std::move(body);
  return reply;
}

// An answer that never comes until the server's release().
inline tavrin::testing::Reply heldReply() {
  tavrin::testing::Reply reply;
  reply.steps = {tavrin::testing::Step::hold()};
  return reply;
}

}  // namespace relay_test
