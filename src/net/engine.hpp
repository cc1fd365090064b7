#pragma once
// One curl multi handle driven from a single-threaded Asio loop: every curl call runs on that
// loop's thread, the sockets are watched by Asio and curl's timer is an Asio timer. Outbound
// exchanges of both clients are admitted through one counter per loop, sized from the
// descriptor budget (descriptor_budget.hpp); an exchange that finds no free slot waits for one.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace tavrin::net {

class TargetSupport;
class TrustSettings;

// Lifetime: destroy an engine only after its loop has stopped for good (run() has returned and
// is not called again), from a thread that no longer runs that loop, and before its io_context.
// Handlers it queued on the loop hold its address; they are destroyed unrun along with the
// io_context. Nothing may start an exchange on it or cancel a Context that an exchange on it
// registered with (the API client's cancellation calls abort() on the engine) once destruction
// begins. Destroying it ends every running and queued transfer without completing its waiter.
class Engine {
 public:
  // The executor must be run by one thread. Sizes the admission counter from the soft
  // RLIMIT_NOFILE, keeping a reserve for the server's own connections and the API client's
  // pooled ones.
  explicit Engine(boost::asio::any_io_executor executor);
  // Admits at most `slots` exchanges at once.
  Engine(boost::asio::any_io_executor executor, std::size_t slots);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  boost::asio::any_io_executor executor() const;
  // Whether the calling thread is running this engine's event loop.
  bool runsHere() const;
  std::size_t slots() const;

  // A pooled connection unused for this long is closed, even when nothing else happens
  // (90 seconds unless set; at least 1 second). Call before any exchange.
  void setIdleConnectionLimit(std::chrono::seconds limit);

  // Extra roots (targets and API server), unchecked target hosts and the client certificate
  // toward targets; null for none. Takes effect on the loop, for exchanges started after it.
  void setTrust(std::shared_ptr<const TrustSettings> trust);

  // Test hook: "host:port:address" entries that replace name resolution for every exchange,
  // so that tests can reach loopback servers under other names. Call before any exchange.
  void setResolveOverrides(const std::vector<std::string>& entries);

  struct Impl;
  Impl& impl() { return *impl_; }
  // What the target client's exchanges on this engine's loop share.
  TargetSupport& targets() { return *targets_; }

 private:
  // First, so that the admission counter it holds outlives the curl transfers that hold slots.
  std::unique_ptr<TargetSupport> targets_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::net
