#include "vesk_rt/runtime.hpp"
#include "vesk_rt/time_limit.hpp"

#include <gtest/gtest.h>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using vesk_rt::Error;

asio::awaitable<int> answer() { co_return 42; }

asio::awaitable<int> after(std::chrono::milliseconds delay, int value) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    co_return value;
}

asio::awaitable<int> throwing() {
    throw std::runtime_error("step broke");
    co_return 0;
}

TEST(Runtime, BlockOnReturnsTheStepResult) {
    vesk_rt::Runtime runtime;
    ASSERT_TRUE(runtime.start());
    EXPECT_EQ(vesk_rt::block_on(runtime, answer()), 42);
    EXPECT_EQ(vesk_rt::block_on(runtime, after(5ms, 7)), 7);
}

TEST(Runtime, RefusalsAndTheirTexts) {
    vesk_rt::Runtime unstarted;
    auto refused = vesk_rt::block_on(unstarted, answer());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Start);
    EXPECT_EQ(refused.error().diagnostic(), "Start(runtime not started)");

    vesk_rt::Runtime runtime;
    ASSERT_TRUE(runtime.start());
    auto failed = vesk_rt::block_on(runtime, throwing());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().diagnostic(), "TaskFailed");

    struct Case {
        Error error;
        std::string_view diagnostic;
    };
    for (auto [error, diagnostic] :
         {Case{{Error::Kind::InsideRuntime, {}}, "InsideRuntime"}, Case{{Error::Kind::UiThread, {}}, "UiThread"},
          Case{{Error::Kind::TaskFailed, {}}, "TaskFailed"}}) {
        EXPECT_EQ(error.diagnostic(), diagnostic);
        EXPECT_FALSE(error.display().empty());
    }
}

TEST(Runtime, RefusesTheUiThreadAndItsOwnThreads) {
    vesk_rt::Runtime runtime;
    ASSERT_TRUE(runtime.start());

    std::promise<std::expected<int, Error>> inside;
    asio::post(runtime.context(), [&] { inside.set_value(vesk_rt::block_on(runtime, answer())); });
    auto from_inside = inside.get_future().get();
    ASSERT_FALSE(from_inside);
    EXPECT_EQ(from_inside.error().kind, Error::Kind::InsideRuntime);

    {
        auto driving = vesk_rt::Driving::enter();
        auto nested = vesk_rt::block_on(runtime, answer());
        ASSERT_FALSE(nested);
        EXPECT_EQ(nested.error().kind, Error::Kind::InsideRuntime);
    }
    EXPECT_TRUE(vesk_rt::block_on(runtime, answer())) << "the guard's end lets the thread block again";

    std::thread ui([&] {
        vesk_rt::mark_ui_thread();
        auto refused = vesk_rt::block_on(runtime, answer());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Error::Kind::UiThread);
        EXPECT_EQ(vesk_rt::check_may_block().error().kind, Error::Kind::UiThread);
    });
    ui.join();
}

TEST(Runtime, TimeLimitCancelsTheSlowerSide) {
    vesk_rt::Runtime runtime;
    ASSERT_TRUE(runtime.start());
    auto started = std::chrono::steady_clock::now();
    auto expired = vesk_rt::block_on(runtime, vesk_rt::with_time_limit(after(10s, 1), 50ms));
    ASSERT_TRUE(expired);
    EXPECT_FALSE(*expired);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    auto in_time = vesk_rt::block_on(runtime, vesk_rt::with_time_limit(after(1ms, 9), 10s));
    ASSERT_TRUE(in_time);
    EXPECT_EQ(*in_time, std::optional<int>(9));
}

// The runtime's threads outlive main: an exit must leave libcrypto as it is, or a step still
// running on one of them meets freed locks.
TEST(Runtime, LibcryptoIsNotTornDownAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OPENSSL_atexit([] { _exit(3); });
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned size = 0;
            EVP_Digest("x", 1, digest, &size, EVP_sha256(), nullptr);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Runtime, ApplicationRuntimeIsStarted) {
    EXPECT_TRUE(vesk_rt::app::app().started());
    EXPECT_TRUE(vesk_rt::check_may_block());
}

}  // namespace
