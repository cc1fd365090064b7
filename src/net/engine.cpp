// Placeholder until the curl engine lands.
#include "net/engine.hpp"

namespace tavrin::net {

struct Engine::Impl {
  boost::asio::any_io_executor executor;
};

Engine::Engine(boost::asio::any_io_executor executor) : impl_(new Impl{std::move(executor)}) {}
Engine::~Engine() = default;
boost::asio::any_io_executor Engine::executor() const { return impl_->executor; }

}  // namespace tavrin::net
