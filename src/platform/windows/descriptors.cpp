// Descriptors here are the C runtime's (pipes) and Winsock's sockets. Windows hands a handle to a
// started program only when the handle is inheritable and the program is started to inherit;
// every handle made here is not inheritable, and startProcess names the ones a child gets.
#include "platform/descriptors.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "windows_headers.hpp"

namespace tavrin::platform {
namespace {

// Windows has no per-process limit on handles that a program could raise or read (the kernel's
// is some sixteen million): the budget is a fixed count of our own, well above what one agent
// holds at once, so that the admission counter works from a number and no result is lost
// to exhaustion.
constexpr std::size_t kDescriptorBudget = 8192;

// Winsock's error for the last call, in errno, where the callers look for it.
void keepSocketError() { errno = ::WSAGetLastError(); }

bool isSocket(int fd) {
  int type = 0;
  int size = sizeof(type);
  return ::getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) == 0;
}

}  // namespace

void raiseDescriptorLimit() {}

std::size_t descriptorLimit() { return kDescriptorBudget; }

bool setCloseOnExec(int fd) {
  const HANDLE handle =
      isSocket(fd) ? reinterpret_cast<HANDLE>(static_cast<SOCKET>(fd)) : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  if (::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0)) return true;
  errno = static_cast<int>(::GetLastError());
  return false;
}

// A handle that a library made inheritable still reaches no child: every child is started with
// the list of handles it gets.
void setCloseOnExecOnAll() {}

bool makePipe(int (&ends)[2]) { return ::_pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0; }

// Windows has no socketpair: two ends of a TCP connection on the loopback address, the listener
// closed once they are joined. The accepted end is checked to be the connecting one, so that no
// other local program's connection can stand in.
bool makeSocketPair(int (&ends)[2]) {
  const int listener = openSocket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return false;
  const auto listening = static_cast<SOCKET>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int client = -1;
  int server = -1;
  bool joined = ::bind(listening, raw, size) == 0 && ::listen(listening, 1) == 0 &&
                ::getsockname(listening, raw, &size) == 0 && (client = openSocket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
                ::connect(static_cast<SOCKET>(client), raw, size) == 0 && (server = acceptConnection(listener)) >= 0;
  if (joined) {
    sockaddr_in clientName{};
    sockaddr_in peerName{};
    int clientSize = sizeof(clientName);
    int peerSize = sizeof(peerName);
    joined = ::getsockname(static_cast<SOCKET>(client), reinterpret_cast<sockaddr*>(&clientName), &clientSize) == 0 &&
             ::getpeername(static_cast<SOCKET>(server), reinterpret_cast<sockaddr*>(&peerName), &peerSize) == 0 &&
             clientName.sin_port == peerName.sin_port;
    if (!joined) errno = ECONNABORTED;
  } else {
    keepSocketError();
  }
  const int saved = errno;
  closeDescriptor(listener);
  if (!joined) {
    if (client >= 0) closeDescriptor(client);
    if (server >= 0) closeDescriptor(server);
    errno = saved;
    return false;
  }
  ends[0] = client;
  ends[1] = server;
  return true;
}

// Winsock wants starting before the first socket; each start is paired with the process's end.
int openSocket(int family, int type, int protocol) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    errno = WSANOTINITIALISED;
    return -1;
  }
  const SOCKET socket =
      ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    keepSocketError();
    return -1;
  }
  return static_cast<int>(socket);
}

// WSAEWOULDBLOCK is told as EWOULDBLOCK, the errno value the callers wait on.
int acceptConnection(int listener) {
  const SOCKET accepted = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (accepted == INVALID_SOCKET) {
    const int error = ::WSAGetLastError();
    errno = error == WSAEWOULDBLOCK ? EWOULDBLOCK : error;
    return -1;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
  return static_cast<int>(accepted);
}

// Straight to the handle: the C runtime's write would turn each LF into CR LF on a descriptor in
// text mode, and log lines must be the same bytes on every system.
long writeDescriptor(int fd, const char* data, std::size_t size) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD written = 0;
  const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? EPIPE : static_cast<int>(error);
    return -1;
  }
  return static_cast<long>(written);
}

void closeDescriptor(int fd) {
  if (::closesocket(static_cast<SOCKET>(fd)) != 0) ::_close(fd);
}

}  // namespace tavrin::platform
