#include "service/svc.hpp"

#include <boost/asio/co_spawn.hpp>

#include "net/client.hpp"
#include "net/engine.hpp"
#include "net/slots.hpp"
#include "service/task_fault.hpp"

namespace tavrin::service {

namespace asio = boost::asio;

namespace {
// A loop runs at most this many request tasks per exchange slot at once: enough for every
// exchange slot and every post to be busy together.
constexpr std::size_t kRequestTasksPerSlot = 2;
}  // namespace

BusyToken::BusyToken(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {
  count_->fetch_add(1, std::memory_order_relaxed);
}

BusyToken::~BusyToken() {
  if (count_) count_->fetch_sub(1, std::memory_order_release);
}

Svc::Svc(utils::Logger logger, Settings settings, const std::vector<net::Engine*>& engines)
    : logger_(std::move(logger)),
      settings_(std::move(settings)),
      busy_(std::make_shared<std::atomic<std::size_t>>(0)),
      turn_(std::make_shared<std::atomic<std::size_t>>(0)) {
  for (auto* engine : engines)
    lanes_.push_back(Lane{engine, std::make_shared<net::ApiClient>(*engine, settings_.apiProxies),
                          std::make_shared<net::Slots>(engine->executor(), kRequestTasksPerSlot * engine->slots())});
}

const Lane& Svc::here() const {
  for (const auto& lane : lanes_)
    if (lane.engine->runsHere()) return lane;
  return lanes_.front();
}

const Lane& Svc::nextLane() const { return lanes_[turn_->fetch_add(1, std::memory_order_relaxed) % lanes_.size()]; }

std::size_t Svc::tasksRunning() const { return busy_->load(std::memory_order_acquire); }

void Svc::StartJob(utils::Context ctx, ClientReq req) const {
  // The token is taken before the task is queued, so tasksRunning() counts the job from this moment.
  auto job = [](const Svc* svc, BusyToken, utils::Context jobCtx, ClientReq jobReq) -> asio::awaitable<void> {
    co_await svc->ProcessJob(std::move(jobCtx), std::move(jobReq));
  };
  LogTaskError onFault{logger_.with({utils::text("job ID", req.JobID)})};
  asio::co_spawn(nextLane().engine->executor(), job(this, busyToken(), std::move(ctx), std::move(req)),
                 std::move(onFault));
}

void Svc::startTask(utils::Context ctx, utils::Logger jobLogger, ClientReq req, relay::APIRequest task) const {
  LogTaskError onFault{jobLogger.with({utils::text("request ID", task.ReqID)})};
  const Lane& lane = nextLane();
  asio::co_spawn(lane.engine->executor(),
                 runTask(busyToken(), lane, std::move(ctx), std::move(jobLogger), std::move(req), std::move(task)),
                 std::move(onFault));
}

// A job may bring tens of thousands of descriptions at once. Each waits here, holding only its
// description, until its loop has room: a task that has begun holds its request, its exchange
// and its post, so this bounds a job's memory (and the heap it leaves fragmented) by the loop's
// capacity rather than by the job's size. A task whose context ends while it waits goes on
// at once and fails as it would have without the wait.
asio::awaitable<void> Svc::runTask(BusyToken, const Lane& lane, utils::Context ctx, utils::Logger jobLogger,
                                   ClientReq req, relay::APIRequest task) const {
  const auto admitted = co_await lane.requestTasks->acquire(ctx);
  auto failure = co_await HandleTask(std::move(ctx), jobLogger, std::move(req), std::move(task));
  if (failure) jobLogger.error("task error", {utils::error(failure)});
}

}  // namespace tavrin::service
