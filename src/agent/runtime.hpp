#pragma once
// The process-wide event loop of the agent and what lives on it for the life of the process.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "utils/logger.hpp"

namespace boost::asio {
class io_context;
}
namespace tavrin::net {
class TrustSettings;
}
namespace tavrin::service {
class Svc;
struct Settings;
}  // namespace tavrin::service

namespace tavrin::agent {

class Runtime {
 public:
  // Started on first use: one single-threaded event loop per core, each with its own outbound
  // engine. Its threads are stopped when the process exits; nothing is destroyed, since jobs
  // may still hold on to it.
  static Runtime& instance();

  // The first loop: signals and listening sockets live there.
  virtual boost::asio::io_context& ioc() = 0;
  // Every loop; inbound connections are handed to them in turn.
  virtual std::vector<boost::asio::io_context*> loops() = 0;
  // A relay service that lives until the process ends.
  virtual service::Svc& addService(utils::Logger logger, service::Settings settings) = 0;
  virtual std::size_t tasksRunning() = 0;
  // Once the listeners are up, so that the first answer does not wait for it: makes each loop's
  // reactor records for the descriptors it may watch at once, a few per turn of the loop, so
  // that memory freed after a burst is not pinned by records made during it.
  virtual void reserveReactorRecords() = 0;
  // Installs the trust settings (null: none) on every loop's engine.
  virtual void setTrust(std::shared_ptr<const net::TrustSettings> trust) = 0;

 protected:
  ~Runtime() = default;
};

}  // namespace tavrin::agent
