// libproxy in a child process: its environment chosen per lookup, its answer read from a pipe
// within a time limit, and the process killed when the limit passes.
#include "net/system_proxy.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/descriptors.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "text/text.hpp"
#include "utils/error_texts.hpp"

namespace tavrin::net {

namespace {

using Clock = std::chrono::steady_clock;

// libproxy-tools: reads URLs, one a line, and writes each one's proxies, space-separated. It
// runs under coreutils' stdbuf with its output line-buffered: the tool crashes now and then as it
// frees libproxy after a PAC file ran (JavaScriptCore's threads outlive the module), and a
// buffered answer would die with it.
constexpr const char* kLineBuffered = "/usr/bin/stdbuf";
constexpr const char* kProxyTool = "/usr/bin/proxy";
constexpr std::size_t kMaxAnswer = std::size_t{64} * 1024;
constexpr useconds_t kSettleTime = 50'000;  // between the two questions about the system's settings

bool named(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::string valueOf(const std::string& name) { return platform::environmentValue(name).value_or(""); }

// Whether XDG_CURRENT_DESKTOP ("ubuntu:GNOME" and the like) names GNOME.
bool gnomeDesktop() {
  const std::string value = valueOf("XDG_CURRENT_DESKTOP");
  std::string_view desktops = value;
  while (!desktops.empty()) {
    const auto colon = desktops.find(':');
    if (text::equalsIgnoreCase(desktops.substr(0, colon), "gnome")) return true;
    desktops = colon == std::string_view::npos ? std::string_view() : desktops.substr(colon + 1);
  }
  return false;
}

// The child's environment. The proxy variables never reach it: the agent has already read them,
// and libproxy would otherwise answer from them. For a PAC file, libproxy reads its address from
// http_proxy/https_proxy ("pac+URL") and sees no desktop. For the system's settings, libproxy
// 0.4 reads GNOME's only when DESKTOP_SESSION is "gnome", which desktops built on GNOME (such as
// Ubuntu's, "ubuntu:GNOME") do not set, so a GNOME desktop is named to it that way. JavaScriptCore
// runs PAC files without its JIT, which a unit with MemoryDenyWriteExecute=yes forbids.
std::vector<std::string> childEnvironment(const std::string& pacAddress) {
  static constexpr std::array kProxyVariables = {"http_proxy", "HTTP_PROXY", "https_proxy",     "HTTPS_PROXY",
                                                 "no_proxy",   "NO_PROXY",   "ftp_proxy",       "FTP_PROXY",
                                                 "all_proxy",  "ALL_PROXY",  "_PX_DEBUG_PACURL"};
  static constexpr std::array kDesktopVariables = {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                                                   "KDE_SESSION_VERSION", "XDG_CURRENT_DESKTOP"};
  const bool pac = !pacAddress.empty();
  const bool nameGnome = !pac && gnomeDesktop() && valueOf("GNOME_DESKTOP_SESSION_ID").empty();
  std::vector<std::string> env;
  for (auto& entry : platform::environmentEntries()) {
    const std::string_view e = entry;
    bool drop = named(e, "JSC_useJIT");
    for (const char* name : kProxyVariables) drop |= named(e, name);
    if (pac || nameGnome)
      for (const char* name : kDesktopVariables)
        drop |= (pac || std::string_view(name) == "DESKTOP_SESSION") && named(e, name);
    if (!drop) env.push_back(std::move(entry));
  }
  env.emplace_back("JSC_useJIT=0");
  if (pac) {
    env.push_back("http_proxy=pac+" + pacAddress);
    env.push_back("https_proxy=pac+" + pacAddress);
  } else if (nameGnome) {
    env.emplace_back("DESKTOP_SESSION=gnome");
  }
  return env;
}

// One of libproxy's answers in curl's form; nullopt for a kind curl cannot use.
std::optional<std::string> curlProxy(std::string_view answer) {
  if (answer == "direct://") return std::string();
  static constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"http://", "http://"},     {"https://", "https://"},    {"socks5://", "socks5h://"},
      {"socks://", "socks4a://"}, {"socks4://", "socks4a://"}, {"socks4a://", "socks4a://"}};
  for (const auto& [from, to] : kSchemes)
    if (answer.starts_with(from) && answer.size() > from.size())
      return std::string(to) + std::string(answer.substr(from.size()));
  return std::nullopt;
}

// The first usable answer of libproxy's line; direct when none is.
std::string firstUsable(std::string_view line) {
  while (!line.empty()) {
    const auto space = line.find(' ');
    if (auto proxy = curlProxy(line.substr(0, space))) return *proxy;
    line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  }
  return {};
}

class Pipe {
 public:
  Pipe() {
    if (!platform::makePipe(ends_)) ends_[0] = ends_[1] = -1;
  }
  ~Pipe() {
    close(0);
    close(1);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return ends_[0] >= 0; }
  int operator[](int end) const { return ends_[end]; }
  void close(int end) {
    if (ends_[end] >= 0) ::close(ends_[end]);
    ends_[end] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// Reads fd to its end into `out`; false when deadline passed first, or the output is too long.
bool readToEnd(int fd, Clock::time_point deadline, std::string& out) {
  while (out.size() <= kMaxAnswer) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watch{fd, POLLIN, 0};
    const int ready = left > 0 ? ::poll(&watch, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

// The output's last whole line, without its end.
std::optional<std::string_view> lastLine(std::string_view output) {
  if (!output.ends_with('\n')) return std::nullopt;
  output.remove_suffix(1);
  const auto previous = output.rfind('\n');
  return previous == std::string_view::npos ? output : output.substr(previous + 1);
}

}  // namespace

bool hasSystemProxySettings() {
  for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION"})
    if (!valueOf(name).empty()) return true;
  return false;
}

namespace {

// One libproxy process: its last answer, or nullopt when it ended without one.
utils::Result<std::optional<std::string>> askOnce(const std::string& url, const std::string& pacAddress,
                                                  Clock::time_point deadline, std::chrono::milliseconds limit) {
  if (::access(kProxyTool, X_OK) != 0)
    return utils::Error{std::string("libproxy: ") + kProxyTool + ": " + utils::errorMessage(errno)};
  Pipe input, outputPipe;
  if (!input.ok() || !outputPipe.ok()) return utils::Error{"libproxy: " + utils::errorMessage(errno)};

  // The child gets none of the agent's descriptors but its own three: they are none of its
  // business, and with thousands of them open its own sockets would get numbers too high for
  // select().
  platform::ProcessStart start{
      kLineBuffered,
      {"stdbuf", "-oL", kProxyTool},
      childEnvironment(pacAddress),
      {{input[0], STDIN_FILENO}, {outputPipe[1], STDOUT_FILENO}, {platform::kNullDevice, STDERR_FILENO}}};
  int spawnError = 0;
  const platform::ProcessId child = platform::startProcess(start, spawnError);
  input.close(0);
  outputPipe.close(1);
  if (child == platform::kNoProcess)
    return utils::Error{std::string("libproxy: ") + kLineBuffered + ": " + utils::errorMessage(spawnError)};

  // The GNOME plug-in reads the desktop's settings from a helper process and answers with what
  // has arrived so far, so a fresh libproxy's first answer may miss settings. The system's
  // settings are therefore asked twice, a moment apart, and the last answer counts (the tool
  // writes its answers when it ends). A short line fits the pipe's buffer, so writing never
  // waits; SIGPIPE is blocked on the lookup threads, so a child that died gives EPIPE here.
  const std::string line = url + "\n";
  const int asks = pacAddress.empty() ? 2 : 1;
  for (int ask = 1; ask <= asks; ++ask) {
    if (ask > 1) ::usleep(kSettleTime);
    [[maybe_unused]] const auto written = ::write(input[1], line.data(), line.size());
  }
  input.close(1);
  std::string output;
  const bool ended = readToEnd(outputPipe[0], deadline, output);
  outputPipe.close(0);
  // A child that gave its answer has until the deadline to end; one that did not is ended now.
  if (!ended || !platform::waitForProcess(child, deadline)) platform::endProcess(child, Clock::now());
  const auto last = lastLine(output);
  if (!ended) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return utils::Error{"libproxy gave no answer within " + std::to_string(seconds) + "s"};
  }
  if (!last) return std::optional<std::string>();
  return std::optional<std::string>(firstUsable(*last));
}

}  // namespace

// A libproxy process that ends without a word (a crash before its first answer) is asked once
// more before the lookup counts as failed.
utils::Result<std::string> askSystemProxy(const std::string& url, const std::string& pacAddress,
                                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = askOnce(url, pacAddress, deadline, limit);
    if (!answer) return answer.error();
    if (answer.value()) return std::move(*answer.value());
  }
  return utils::Error{"libproxy ended without an answer"};
}

}  // namespace tavrin::net
