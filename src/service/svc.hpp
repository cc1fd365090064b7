#pragma once
// The relay service record: the job relay and direct execution hang on it.
#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "models/client_req.hpp"
#include "relay_models/records.hpp"
#include "utils/context.hpp"
#include "utils/logger.hpp"

namespace tavrin::net {
class Engine;
class ApiClient;
}  // namespace tavrin::net

namespace tavrin::service {

namespace asio = boost::asio;

class Svc {
 public:
  Svc(utils::Logger logger, bool allowUntrustedTargets, net::Engine& engine, net::ApiClient& apiClient);

  // Starts ProcessJob on a task of its own and returns at once.
  void StartJob(utils::Context ctx, models::ClientReq req) const;
  // Jobs and request tasks still running (the headless program waits for none before exiting).
  std::size_t Busy() const;

  asio::awaitable<void> ProcessJob(utils::Context ctx, models::ClientReq req) const;
  // Returns an error text only when reading the answer's body or posting an error record failed.
  asio::awaitable<std::optional<std::string>> HandleTask(utils::Context ctx, utils::Logger jobLogger,
                                                         models::ClientReq req, ::models::APIRequest task) const;
  // Returns an error text when the post got no answer.
  asio::awaitable<std::optional<std::string>> SendResponse(utils::Context ctx, utils::Logger jobLogger,
                                                           const models::ClientReq& req, const std::string& requestID,
                                                           const ::models::APIResponse& record) const;
  // Always returns a record.
  asio::awaitable<::models::APIResponse> ExecuteHTTPRequest(utils::Context ctx, utils::Logger logger,
                                                            const ::models::APIRequest& request) const;

 private:
  utils::Logger logger_;
  bool allowUntrustedTargets_;
  net::Engine& engine_;
  net::ApiClient& apiClient_;
};

Svc NewService(utils::Logger logger, bool allowUntrustedTargets, net::Engine& engine, net::ApiClient& apiClient);

}  // namespace tavrin::service
