// The poller keeps every pending wait in one list under a lock. Its thread builds select()'s sets
// from the list, waits, and takes each ready wait out of the list before posting it; a cancel
// takes its waits out under the same lock. A wait leaves the list once, so its handler is posted
// once, and always to its own loop: a handler, and what it holds, is never run or destroyed here.
#include "net/windows/readiness_poller.hpp"

#include <winsock2.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/descriptors.hpp"
#include "platform/error_words.hpp"

namespace tavrin::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

struct Wait {
  SOCKET socket;
  SocketReadiness readiness;
  const void* owner;
  asio::any_io_executor executor;
  ReadinessHandler handler;
};

// Posts the handler to its loop. The posted function owns the whole wait, executor included,
// so that all of it is released on the loop after the handler has run.
void complete(std::unique_ptr<Wait> wait, error_code ec) {
  const asio::any_io_executor& executor = wait->executor;
  asio::post(executor, [wait = std::move(wait), ec] { wait->handler(ec); });
}

// A set for select() of any size. Windows' fd_set is a count followed by an array of sockets, and
// select() reads as many entries as the count says, so a buffer sized to the sockets serves for
// thousands where the declared array holds 64.
class SocketSet {
 public:
  void assign(const std::vector<SOCKET>& sockets) {
    storage_.assign(sockets.size() + 1, 0);
    get()->fd_count = static_cast<u_int>(sockets.size());
    std::copy(sockets.begin(), sockets.end(), storage_.begin() + 1);
  }
  fd_set* get() { return reinterpret_cast<fd_set*>(storage_.data()); }
  // After select(): the sockets it kept, the ready ones, sorted.
  std::vector<SOCKET> sortedMembers() {
    const auto first = storage_.begin() + 1;
    std::vector<SOCKET> members(first, first + static_cast<std::ptrdiff_t>(get()->fd_count));
    std::sort(members.begin(), members.end());
    return members;
  }

 private:
  static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET), "the sockets follow the count in one slot");
  std::vector<SOCKET> storage_;
};

bool contains(const std::vector<SOCKET>& sorted, SOCKET s) {
  return std::binary_search(sorted.begin(), sorted.end(), s);
}

void sortUnique(std::vector<SOCKET>& sockets) {
  std::sort(sockets.begin(), sockets.end());
  sockets.erase(std::unique(sockets.begin(), sockets.end()), sockets.end());
}

// Winsock's last error as an error_code.
error_code lastSocketError() { return {::WSAGetLastError(), asio::error::get_system_category()}; }

class Poller {
 public:
  // Throws std::system_error when the wake-up pair or the thread cannot be made.
  Poller() {
    int ends[2] = {-1, -1};
    if (!platform::makeSocketPair(ends)) throw std::system_error(errno, std::system_category());
    wakeReader_ = static_cast<SOCKET>(ends[0]);
    wakeWriter_ = static_cast<SOCKET>(ends[1]);
    u_long nonBlocking = 1;
    ::ioctlsocket(wakeReader_, FIONBIO, &nonBlocking);
    ::ioctlsocket(wakeWriter_, FIONBIO, &nonBlocking);
    std::thread([this] { run(); }).detach();
  }

  void add(std::unique_ptr<Wait> wait) {
    const std::lock_guard lock(mutex_);
    waits_.push_back(std::move(wait));
    wake();
  }

  // The thread is woken too, so that its next select() no longer holds the socket, which its
  // owner may close next.
  void cancel(const void* owner) {
    const std::lock_guard lock(mutex_);
    takeOut([owner](const Wait& w) { return w.owner == owner; },
            [](const Wait&) { return error_code(asio::error::operation_aborted); });
    wake();
  }

 private:
  void run() {
    SocketSet readable;
    SocketSet writable;
    SocketSet failed;
    bool failedUnexplained = false;  // the last select() failed, and no wait's socket was the cause
    for (;;) {
      std::vector<SOCKET> reads{wakeReader_};
      std::vector<SOCKET> writes;
      {
        const std::lock_guard lock(mutex_);
        wakePending_ = false;
        for (const auto& w : waits_) (w->readiness == SocketReadiness::Read ? reads : writes).push_back(w->socket);
      }
      sortUnique(reads);
      sortUnique(writes);
      readable.assign(reads);
      writable.assign(writes);
      failed.assign(writes);  // a failed connect is reported here, never as writable
      if (::select(0, readable.get(), writable.get(), failed.get(), nullptr) == SOCKET_ERROR) {
        failedUnexplained = !failUnusable(lastSocketError(), failedUnexplained);
        continue;
      }
      failedUnexplained = false;
      const std::vector<SOCKET> readyToRead = readable.sortedMembers();
      std::vector<SOCKET> readyToWrite = writable.sortedMembers();
      const std::vector<SOCKET> failedConnects = failed.sortedMembers();
      readyToWrite.insert(readyToWrite.end(), failedConnects.begin(), failedConnects.end());
      sortUnique(readyToWrite);
      if (contains(readyToRead, wakeReader_)) drainWakeUps();
      const std::lock_guard lock(mutex_);
      takeOut(
          [&](const Wait& w) {
            return contains(w.readiness == SocketReadiness::Read ? readyToRead : readyToWrite, w.socket);
          },
          [](const Wait&) { return error_code(); });
    }
  }

  // select() refuses the whole call when one handle is no longer a socket: curl closed it
  // without telling us first. Those waits end with the system's error and the rest go on; true
  // then. A socket whose wait was cancelled and which its owner closed while select() held it
  // explains nothing here, and the next call, made without it, goes through: the first failure
  // that no wait explains is retried. Should a second one follow, every wait ends with it, so that
  // the thread never spins.
  bool failUnusable(error_code selectError, bool failedUnexplainedBefore) {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<SOCKET, error_code>> unusable;
    for (const auto& w : waits_) {
      int type = 0;
      int size = sizeof(type);
      if (::getsockopt(w->socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) != 0)
        unusable.emplace_back(w->socket, lastSocketError());
    }
    if (unusable.empty()) {
      if (failedUnexplainedBefore)
        takeOut([](const Wait&) { return true; }, [selectError](const Wait&) { return selectError; });
      return false;
    }
    const auto errorOf = [&unusable](const Wait& w) {
      return std::find_if(unusable.begin(), unusable.end(), [&w](const auto& u) { return u.first == w.socket; });
    };
    takeOut([&](const Wait& w) { return errorOf(w) != unusable.end(); },
            [&](const Wait& w) { return errorOf(w)->second; });
    return true;
  }

  // Takes the waits that `chosen` picks out of the list and completes each with `outcome`.
  // Called under the lock: a cancel that returns has left nothing of its owner's to post.
  template <typename Chosen, typename Outcome>
  void takeOut(const Chosen& chosen, const Outcome& outcome) {
    std::vector<std::unique_ptr<Wait>> kept;
    kept.reserve(waits_.size());
    for (auto& w : waits_) {
      if (chosen(*w)) {
        const error_code ec = outcome(*w);
        complete(std::move(w), ec);
      } else {
        kept.push_back(std::move(w));
      }
    }
    waits_ = std::move(kept);
  }

  // One byte at most waits in the pair: the thread rebuilds its sets after it wakes, which takes
  // in every wait added up to then.
  void wake() {
    if (wakePending_) return;
    const char byte = 1;
    if (::send(wakeWriter_, &byte, 1, 0) == 1) wakePending_ = true;
  }

  void drainWakeUps() {
    char bytes[64];
    while (::recv(wakeReader_, bytes, sizeof(bytes), 0) > 0) {
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Wait>> waits_;
  bool wakePending_ = false;
  SOCKET wakeReader_ = INVALID_SOCKET;
  SOCKET wakeWriter_ = INVALID_SOCKET;
};

// Made on first use and never destroyed: its thread sleeps in select() for the life of the
// process, and is not joined at exit.
Poller& poller() {
  static auto* instance = new Poller();
  return *instance;
}

}  // namespace

std::string startReadinessPoller() {
  try {
    poller();
    return {};
  } catch (const std::system_error& e) {
    return platform::errorWords(e.code().value());
  }
}

void awaitReadiness(std::uintptr_t socket, SocketReadiness readiness, const void* owner,
                    const asio::any_io_executor& executor, ReadinessHandler handler) {
  poller().add(std::make_unique<Wait>(Wait{socket, readiness, owner, executor, std::move(handler)}));
}

void cancelReadinessWaits(const void* owner) { poller().cancel(owner); }

}  // namespace tavrin::net
