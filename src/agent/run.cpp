#include "agent/run.hpp"

#include <future>

#include "agent/runtime.hpp"
#include "agent/shutdown.hpp"
#include "http/agent.hpp"
#include "http/router.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "net/descriptor_budget.hpp"
#include "net/engine.hpp"
#include "net/proxy_finder.hpp"
#include "net/target_proxy.hpp"
#include "net/trust.hpp"
#include "net/url_rules.hpp"
#include "service/svc.hpp"

namespace tavrin::agent {

std::optional<std::string> Run(utils::Context ctx, std::shared_ptr<utils::Writer> writer, Options options) {
  const utils::Logger logger = utils::InitLogger(std::move(writer));
  if (!options.Version.empty()) logger.info("Tavrin Agent starting", {utils::text("version", options.Version)});
  auto trust = net::TrustSettings::load(options.Trust);
  if (!trust) return trust.error().message;
  auto apiProxy = net::parseProxySetting(options.Proxy.api);
  if (!apiProxy) return "--api-proxy: " + apiProxy.error().message;
  auto targetProxySetting = net::parseProxySetting(options.Proxy.target);
  if (!targetProxySetting) return "--target-proxy: " + targetProxySetting.error().message;
  // Targets ask libproxy only for "pac+URL" and "system"; the target client reads other values itself.
  auto targetFinder = std::make_shared<net::ProxyFinder>(std::move(targetProxySetting.value()),
                                                         net::ProxyFallback::Direct, logger, "targets");
  auto targetProxy = net::TargetProxy::make(options.Proxy, net::lookupFor(std::move(targetFinder)));
  if (!targetProxy) return targetProxy.error().message;
  Runtime& runtime = Runtime::instance();
  runtime.setTrust(std::move(trust.value()));
  service::Settings settings;
  settings.apiProxies = std::make_shared<net::ProxyFinder>(
      std::move(apiProxy.value()), net::ProxyFallback::EnvironmentThenSystem, logger, "API server");
  // A record is held whole, here and in the browser, so the body cap keeps a larger body from
  // ending in the OOM killer with every other result.
  settings.targets = {.checkCertificates = !options.AllowUntrustedTargets,
                      .maxBody = options.MaxResponseBody,
                      .proxy = std::move(targetProxy.value())};
  settings.apiServerBaseURL = options.APIServerURI;
  settings.resultPostLimit = options.ResultPostLimit;
  service::Svc& svc = runtime.addService(logger, std::move(settings));
  auto agent = std::make_shared<http::Agent>();
  agent->serverCtx = ctx;
  agent->logger = logger;
  agent->svc = &svc;

  http::RouterOptions routing;
  routing.cors.consoleURI = options.ConsoleURI;
  routing.allowedHosts = options.AllowedHosts;
  routing.accessLog = options.AccessLog;
  routing.faultLog = options.FaultLog;
  auto router = std::make_shared<http::Router>(std::move(routing));
  http::addAgentRoutes(*router, agent);
  if (options.ExtendRouter) options.ExtendRouter(*router);

  // Inbound connections count against the descriptor budget that the outbound engines share.
  const http::ServerLimits limits{options.RequestHeadTimeout, options.IdleTimeout,
                                  options.MaxConnections ? options.MaxConnections : net::inboundConnections()};
  auto server = std::make_shared<http::Server>(runtime.loops(), router, limits);
  shutdownOnSignal(runtime.ioc(), ctx, logger, server, options.ShutdownDeadline, std::move(options.OnServerStopped));

  logger.info("started Tavrin local agent",
              {utils::integer("port", options.Port), utils::text("api", net::redactUrl(options.APIServerURI))});
  logger.info("✅ You're all set! Head back to Tavrin Console (" + options.ConsoleURI +
              ") and start generating or running your API Tests.");

  if (options.Port < 0 || options.Port > 65535)
    return "listen tcp: address " + std::to_string(options.Port) + ": invalid port";
  if (auto error = server->listen(options.ListenAddresses, static_cast<std::uint16_t>(options.Port))) return error;
  if (options.OnListening && server->port() != 0) options.OnListening(server->port());

  auto stopped = std::make_shared<std::promise<void>>();
  auto serving = stopped->get_future();
  server->start([stopped] { stopped->set_value(); });
  runtime.reserveReactorRecords();
  serving.wait();
  return std::nullopt;
}

std::size_t tasksRunning() { return Runtime::instance().tasksRunning(); }

}  // namespace tavrin::agent
