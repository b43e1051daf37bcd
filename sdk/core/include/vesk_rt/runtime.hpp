#pragma once
// The shared asynchronous runtime: a few threads serving timers and socket I/O, and the bridge that
// lets a worker thread run one asynchronous step to completion and wait for its result.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk_rt {

// Why a thread may not block on the runtime.
struct Error {
    enum class Kind { Start, InsideRuntime, UiThread, TaskFailed };
    Kind kind = Kind::TaskFailed;
    std::string cause;  // only for Start

    // The variant's name, for Start followed by its cause in parentheses.
    std::string diagnostic() const;
    // The text shown to a user.
    std::string display() const;

    bool operator==(const Error&) const = default;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the worker threads once; later calls report the first outcome.
    std::expected<void, Error> start(unsigned threads = 2);
    bool started() const { return !threads_.empty(); }
    asio::io_context& context() { return context_; }

    // Succeeds only on a thread that may wait for this runtime.
    std::expected<void, Error> check_may_block() const;

private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::optional<Error> start_failure_;
};

namespace app {
// The application's runtime, started at first use and alive until the process ends.
Runtime& app();
}  // namespace app

// Whether the calling thread may block on the application's runtime.
std::expected<void, Error> check_may_block();

// The UI layer marks its thread once; blocking is refused there from then on.
void mark_ui_thread();

// Marks the calling thread as driving the runtime while the guard lives; a nested blocking wait
// from the same thread is refused.
class Driving {
public:
    static Driving enter();
    ~Driving();
    Driving(Driving&& other) noexcept : previous_(other.previous_), active_(std::exchange(other.active_, false)) {}
    Driving(const Driving&) = delete;
    Driving& operator=(const Driving&) = delete;
    Driving& operator=(Driving&&) = delete;

private:
    explicit Driving(bool previous) : previous_(previous) {}
    bool previous_ = false;
    bool active_ = true;
};

// Runs `step` to completion on `runtime` while the calling thread waits, and returns its result.
// A step that escapes with an exception, or is dropped by a stopping runtime, is TaskFailed.
template <class T>
std::expected<T, Error> block_on(Runtime& runtime, asio::awaitable<T> step) {
    if (auto allowed = runtime.check_may_block(); !allowed) return std::unexpected(allowed.error());
    auto guard = Driving::enter();
    std::optional<T> result;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Each step runs on a strand of its own: the parts of one step (a time limit racing its I/O)
    // must never run on two runtime threads at once.
    asio::co_spawn(
        asio::make_strand(runtime.context()),
        [&result, step = std::move(step)]() mutable -> asio::awaitable<void> {
            result.emplace(co_await std::move(step));
        },
        [done](std::exception_ptr failure) {
            if (failure) done->set_exception(failure);
            else done->set_value();
        });
    done.reset();
    try {
        finished.get();
    } catch (...) {
        return std::unexpected(Error{Error::Kind::TaskFailed, {}});
    }
    if (!result) return std::unexpected(Error{Error::Kind::TaskFailed, {}});
    return std::move(*result);
}

}  // namespace vesk_rt
