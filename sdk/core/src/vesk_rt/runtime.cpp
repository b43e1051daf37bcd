#include "vesk_rt/runtime.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <system_error>

namespace vesk_rt {

namespace {
thread_local const Runtime* serving_runtime = nullptr;
thread_local bool ui_thread = false;
thread_local bool driving_now = false;

// The application runtime's threads are never joined and a detached worker may be inside a TLS or
// SSH step when the process exits, so libcrypto must not free its locks and tables at exit under
// them. Only the first initialisation decides, hence at load, before any library starts libcrypto.
[[maybe_unused]] const int libcrypto_kept_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

std::string Error::diagnostic() const {
    switch (kind) {
    case Kind::Start: return fmt::format("Start({})", cause);
    case Kind::InsideRuntime: return "InsideRuntime";
    case Kind::UiThread: return "UiThread";
    case Kind::TaskFailed: return "TaskFailed";
    }
    return "TaskFailed";
}

std::string Error::display() const {
    switch (kind) {
    case Kind::Start: return fmt::format("the async runtime is not running: {}", cause);
    case Kind::InsideRuntime: return "cannot wait for the async runtime from inside it";
    case Kind::UiThread: return "cannot wait for the async runtime on the UI thread";
    case Kind::TaskFailed: return "the async task failed";
    }
    return "the async task failed";
}

Runtime::Runtime() = default;

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
}

std::expected<void, Error> Runtime::start(unsigned threads) {
    if (started()) return {};
    if (start_failure_) return std::unexpected(*start_failure_);
    work_.emplace(context_.get_executor());
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                serving_runtime = this;
                context_.run();
            });
    } catch (const std::system_error& failure) {
        start_failure_ = Error{Error::Kind::Start, failure.what()};
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        return std::unexpected(*start_failure_);
    }
    return {};
}

std::expected<void, Error> Runtime::check_may_block() const {
    if (ui_thread) return std::unexpected(Error{Error::Kind::UiThread, {}});
    if (serving_runtime != nullptr || driving_now) return std::unexpected(Error{Error::Kind::InsideRuntime, {}});
    if (!started())
        return std::unexpected(
            Error{Error::Kind::Start, start_failure_ ? start_failure_->cause : "runtime not started"});
    return {};
}

namespace app {
Runtime& app() {
    // Never destroyed: a detached worker may still be inside a step when the process exits.
    static Runtime* const runtime = [] {
        auto* made = new Runtime;
        (void)made->start();
        return made;
    }();
    return *runtime;
}
}  // namespace app

std::expected<void, Error> check_may_block() { return app::app().check_may_block(); }

void mark_ui_thread() { ui_thread = true; }

Driving Driving::enter() { return Driving{std::exchange(driving_now, true)}; }

Driving::~Driving() {
    if (active_) driving_now = previous_;
}

}  // namespace vesk_rt
