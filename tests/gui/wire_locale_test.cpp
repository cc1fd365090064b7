// The desktop program runs in the user's locale (GTK sets it from the environment), yet what it
// sends on the wire is the headless program's English: the Date header and the error words.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "gui_process.hpp"
#include "gui_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tavrin::guitest;

// Sends one request to 127.0.0.1:port and returns the whole answer (the server closes).
std::string askAndReadAll(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[4096];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return answer;
}

// "Fri, 18 Dec 2026 07:39:17 GMT": English names, digits where digits go.
bool isHttpDate(const std::string& text) {
  constexpr std::string_view kShape = "www, 00 mmm 0000 00:00:00 GMT";
  constexpr std::string_view kDays = "Sun Mon Tue Wed Thu Fri Sat";
  constexpr std::string_view kMonths = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kShape[i] == '0' ? !digit : kShape[i] != 'w' && kShape[i] != 'm' && kShape[i] != text[i]) return false;
  }
  return kDays.find(text.substr(0, 3)) % 4 == 0 && kMonths.find(text.substr(8, 3)) % 4 == 0;
}

TEST(GuiLocale, AGermanUserGetsEnglishDatesAndErrorWords) {
  waitForNoInstance(30s);  // one instance per session: another would take this start over
  const int port = freeLoopbackPort();
  GuiProcess gui({"--port", std::to_string(port)}, {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"});
  ASSERT_TRUE(waitFor([port] { return httpGetStatus(port, "/health") == 200; }, 60s)) << gui.stderrText();

  const int closed = freeLoopbackPort();
  const std::string body = R"({"method":"POST","url":"http://127.0.0.1:)" + std::to_string(closed) + R"(/"})";
  const std::string answer = askAndReadAll(port,
                                           "POST /execute-request HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                           "Content-Type: application/json\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer;
  const auto dateAt = answer.find("\r\nDate: ");
  ASSERT_NE(dateAt, std::string::npos) << answer;
  EXPECT_TRUE(isHttpDate(answer.substr(dateAt + 8, answer.find("\r\n", dateAt + 2) - dateAt - 8))) << answer;
  EXPECT_NE(answer.find("dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused"),
            std::string::npos)
      << answer;
}

}  // namespace
