#pragma once
// One curl multi handle driven from an Asio executor.
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace tavrin::net {

class Engine {
 public:
  explicit Engine(boost::asio::any_io_executor executor);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  boost::asio::any_io_executor executor() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::net
