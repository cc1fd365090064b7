// The platform layer's Windows children, descriptors and stop requests.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/descriptors.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "platform/stop_signals.hpp"

namespace tavrin::platform {
namespace {

using Clock = std::chrono::steady_clock;
// Upper limit for the waits that should succeed. They return as soon as the child ends or the
// event arrives, so its length costs time only when something fails.
constexpr auto kPatience = std::chrono::seconds(30);

std::string commandShell() { return environmentValue("SystemRoot").value_or("C:\\windows") + "\\system32\\cmd.exe"; }

// /d keeps cmd from running the registry's AutoRun commands, whose output would mix with the
// case's, and /c ends the shell after the command. A descriptor pair is this process's descriptor,
// then the child's number for it: {pipe[1], 1} makes the pipe the child's standard output. The
// cases still close their own descriptors.
ProcessStart shellRunning(const std::string& command, std::vector<ChildDescriptor> descriptors = {}) {
  return {commandShell(), {"cmd.exe", "/d", "/c", command}, environmentEntries(), std::move(descriptors)};
}

// A failed query reads as false too, so only a valid handle can give true.
bool inheritable(HANDLE handle) {
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(Process, ExitStatusAndOutputComeBack) {
  int pipe[2];
  ASSERT_TRUE(makePipe(pipe));
  int error = 0;
  // No space stands before the &, since echo would print it and the output would no longer match.
  const ProcessId child = startProcess(shellRunning("echo one two& exit 7", {{pipe[1], 1}}), error);
  // The read loop below ends only when no writer is left, so this process gives up its own copy
  // first.
  closeDescriptor(pipe[1]);
  ASSERT_NE(child, kNoProcess) << error;
  std::string output;
  char buffer[256];
  // Reading to the end before waiting keeps the child from blocking on a full pipe.
  for (int got = 0; (got = ::_read(pipe[0], buffer, sizeof(buffer))) > 0;)
    output.append(buffer, static_cast<std::size_t>(got));
  closeDescriptor(pipe[0]);
  const auto end = waitForProcess(child, Clock::now() + kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->status, 7);
  // Both bytes of the line end are expected, so the read end must not be in text mode, where _read
  // turns CR LF into LF.
  EXPECT_EQ(output, "one two\r\n");
}

TEST(Process, MissingProgramSaysWhy) {
  int error = 0;
  ProcessStart start = shellRunning("exit 0");
  start.program = "C:\\no\\such\\program.exe";
  EXPECT_EQ(startProcess(start, error), kNoProcess);
  // Windows tells a missing folder from a missing file; either number fits this path.
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
}

// The write end of a pipe is made inheritable but not given: the reader sees the pipe broken as
// soon as this process closes its end, while the child still runs.
TEST(Process, ChildGetsOnlyTheGivenHandles) {
  // `watched` is the pipe under test; `input` only keeps the child alive, as set /p blocks until a
  // line or the end of input comes.
  int watched[2];
  int input[2];
  ASSERT_TRUE(makePipe(watched));
  ASSERT_TRUE(makePipe(input));
  const auto watchedWriter = reinterpret_cast<HANDLE>(::_get_osfhandle(watched[1]));
  ASSERT_TRUE(::SetHandleInformation(watchedWriter, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  int error = 0;
  // Waits for a line on its standard input.
  const ProcessId child = startProcess(shellRunning("set /p line=", {{input[0], 0}, {kNullDevice, 1}}), error);
  ASSERT_NE(child, kNoProcess) << error;
  closeDescriptor(input[0]);
  closeDescriptor(watched[1]);

  DWORD available = 0;
  const auto watchedReader = reinterpret_cast<HANDLE>(::_get_osfhandle(watched[0]));
  // Peeking does not block: if the child held a writer, the call would succeed with nothing
  // available, where a read would hang.
  EXPECT_FALSE(::PeekNamedPipe(watchedReader, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the child holds the pipe's writer";
  // A deadline of now makes this a poll. The child must still run, or its end could be what broke
  // the pipe.
  EXPECT_FALSE(waitForProcess(child, Clock::now()).has_value()) << "the child still waits for its line";

  ASSERT_EQ(::_write(input[1], "go\r\n", 4), 4);
  closeDescriptor(input[1]);
  closeDescriptor(watched[0]);
  const auto end = waitForProcess(child, Clock::now() + kPatience);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->exited);
}

TEST(Process, EndingAChildThatWaitsKillsIt) {
  int input[2];
  ASSERT_TRUE(makePipe(input));
  int error = 0;
  const ProcessId child = startProcess(shellRunning("set /p line=", {{input[0], 0}}), error);
  ASSERT_NE(child, kNoProcess) << error;
  // The deadline has already come and both ends of the input pipe are still open here, so the
  // child has no reason to end by itself.
  const ProcessEnd end = endProcess(child, Clock::now());
  EXPECT_FALSE(end.exited);
  closeDescriptor(input[0]);
  closeDescriptor(input[1]);
}

TEST(Descriptors, MadeAndKeptUninheritable) {
  int pipe[2];
  ASSERT_TRUE(makePipe(pipe));
  EXPECT_FALSE(inheritable(reinterpret_cast<HANDLE>(::_get_osfhandle(pipe[0]))));
  EXPECT_FALSE(inheritable(reinterpret_cast<HANDLE>(::_get_osfhandle(pipe[1]))));
  const auto writer = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe[1]));
  // The flag is set by hand first, so that a setCloseOnExec that did nothing would fail the next
  // check.
  ASSERT_TRUE(::SetHandleInformation(writer, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  EXPECT_TRUE(setCloseOnExec(pipe[1]));
  EXPECT_FALSE(inheritable(writer));
  closeDescriptor(pipe[0]);
  closeDescriptor(pipe[1]);

  int pair[2];
  ASSERT_TRUE(makeSocketPair(pair)) << errno;
  // Socket descriptors hold the SOCKET value itself and are cast, while the pipe's are C runtime
  // numbers that need _get_osfhandle.
  for (int end : pair) EXPECT_FALSE(inheritable(reinterpret_cast<HANDLE>(static_cast<SOCKET>(end))));
  const auto socket = reinterpret_cast<HANDLE>(static_cast<SOCKET>(pair[0]));
  ASSERT_TRUE(::SetHandleInformation(socket, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  EXPECT_TRUE(setCloseOnExec(pair[0]));
  EXPECT_FALSE(inheritable(socket));
  // The pair must still carry data after the flag changes; MSG_WAITALL keeps recv from returning
  // with fewer than the four bytes.
  ASSERT_EQ(::send(static_cast<SOCKET>(pair[0]), "ping", 4, 0), 4);
  char got[4] = {};
  ASSERT_EQ(::recv(static_cast<SOCKET>(pair[1]), got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  closeDescriptor(pair[0]);
  closeDescriptor(pair[1]);
}

// A non-blocking listener with nothing waiting says EWOULDBLOCK, as the callers wait on it.
TEST(Descriptors, AcceptWithNoneWaiting) {
  const int listener = openSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(listener, 0) << errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto socket = static_cast<SOCKET>(listener);
  ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(socket, 1), 0);
  u_long nonBlocking = 1;
  ASSERT_EQ(::ioctlsocket(socket, FIONBIO, &nonBlocking), 0);
  EXPECT_EQ(acceptConnection(listener), -1);
  // Winsock keeps its error in WSAGetLastError and leaves errno alone, so acceptConnection has to
  // carry it over, as the C runtime's EWOULDBLOCK and not WSAEWOULDBLOCK, which is a different
  // number.
  EXPECT_EQ(errno, EWOULDBLOCK);
  closeDescriptor(listener);
}

// Needs a console that the test shares: under ctest and wine there is none (wine makes one when
// the program is started on a terminal, and the case passes there), and a program without one
// cannot raise the event.
TEST(StopSignals, CtrlCArrivesAsInterrupt) {
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<StopRequest> requests;
  onStopRequests([&](StopRequest request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    heard.notify_all();
  });
  // Group 0 sends the event to every process that shares the console, this one included.
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
    GTEST_SKIP() << "no console to raise Ctrl+C on (error " << ::GetLastError() << ")";
  // The predicate is checked under the mutex before any sleep, so a request that arrived before
  // this line is not missed.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(heard.wait_for(lock, kPatience, [&] { return !requests.empty(); }));
  EXPECT_EQ(requests.front(), StopRequest::Interrupt);
}

}  // namespace
}  // namespace tavrin::platform
