#pragma once
// A time limit around one asynchronous step: whichever ends first wins and the other is cancelled.

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

namespace vesk_rt {

// The step's result, or nothing when `limit` ran out first.
template <class T>
asio::awaitable<std::optional<T>> with_time_limit(asio::awaitable<T> step, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(step) || timer.async_wait(asio::use_awaitable));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

}  // namespace vesk_rt
