#pragma once
// The completion token of coroutines that look at errors themselves: `co_await op(kUseTuple)`
// yields (error_code, results...) instead of throwing.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin::utils {

inline constexpr auto kUseTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tavrin::utils
