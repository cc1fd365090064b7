// Placeholder until the job relay and direct execution land.
#include "service/svc.hpp"

#include "service/api_server_url.hpp"

namespace tavrin::service {

namespace {
std::string& baseURL() {
  static std::string url = "https://api.tavrin.example";
  return url;
}
}  // namespace

const std::string& APIServerBaseURL() { return baseURL(); }
void SetAPIServerBaseURL(std::string url) { baseURL() = std::move(url); }

Svc::Svc(utils::Logger logger, bool allowUntrustedTargets, net::Engine& engine, net::ApiClient& apiClient)
    : logger_(std::move(logger)), allowUntrustedTargets_(allowUntrustedTargets), engine_(engine), apiClient_(apiClient) {}

Svc NewService(utils::Logger logger, bool allowUntrustedTargets, net::Engine& engine, net::ApiClient& apiClient) {
  return Svc(std::move(logger), allowUntrustedTargets, engine, apiClient);
}

void Svc::StartJob(utils::Context, models::ClientReq) const {}
std::size_t Svc::Busy() const { return 0; }
asio::awaitable<void> Svc::ProcessJob(utils::Context, models::ClientReq) const { co_return; }
asio::awaitable<std::optional<std::string>> Svc::HandleTask(utils::Context, utils::Logger, models::ClientReq,
                                                            ::models::APIRequest) const {
  co_return std::nullopt;
}
asio::awaitable<std::optional<std::string>> Svc::SendResponse(utils::Context, utils::Logger, const models::ClientReq&,
                                                              const std::string&, const ::models::APIResponse&) const {
  co_return std::nullopt;
}
asio::awaitable<::models::APIResponse> Svc::ExecuteHTTPRequest(utils::Context, utils::Logger,
                                                               const ::models::APIRequest&) const {
  co_return ::models::APIResponse{};
}

}  // namespace tavrin::service
