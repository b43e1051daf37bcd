// The "git-remote" worker thread: one outcome per task, sent through the channel.
#include "transport/remote_task.hpp"
#include "support/poll.hpp"
#include "support/remote_trio.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_callbacks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace tarvel;
using namespace tarvel::testing;
using Status = OutcomeReceiver::Status;

namespace {

// The failure's chain on one line, absent on success.
std::optional<std::string> failure_of(const RemoteOutcome& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error().chain_text();
}

// Polls like the UI does.
OutcomeReceiver::Received wait_for_outcome(OutcomeReceiver& receiver) {
    OutcomeReceiver::Received got;
    poll_until([&] { return (got = receiver.try_receive()).status != Status::Empty; }, long_wait,
               std::chrono::milliseconds(2));
    return got;
}

class RemoteTaskTest : public ::testing::Test, protected RemoteTrio {
protected:
    void SetUp() override { advance_remote("b.txt", "two\n", "second"); }

    OutcomeReceiver::Received run(RemoteKind kind, std::optional<std::string> remote = std::nullopt) {
        auto [sender, receiver] = outcome_channel();
        auto spawned = spawn_remote_worker(RemoteTask{std::move(sender), local.path(), std::move(remote), kind});
        EXPECT_TRUE(spawned) << spawned.error();
        return wait_for_outcome(receiver);
    }
};

TEST_F(RemoteTaskTest, EachKindSendsItsOutcome) {
    struct Case {
        RemoteKind kind;
        std::optional<std::string> remote;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {RemoteKind::Fetch, std::nullopt, std::nullopt},
        {RemoteKind::Fetch, std::string("zeta"), std::string("no remote named zeta")},
        {RemoteKind::Pull, std::nullopt, std::nullopt},
        {RemoteKind::Push, std::string("zeta"), std::string("no remote named zeta")},
        {RemoteKind::Push, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = run(c.kind, c.remote);
        ASSERT_EQ(got.status, Status::Message);
        EXPECT_EQ(failure_of(got.outcome), c.failure) << static_cast<int>(c.kind);
    }
    EXPECT_EQ(trimmed(local.git("rev-parse HEAD")), trimmed(seed.git("rev-parse HEAD")));
    EXPECT_TRUE(wait_for_remote_workers(std::chrono::seconds(60)));
}

TEST_F(RemoteTaskTest, FailureIsTheWholeChainOnOneLine) {
    local.git("remote set-url origin /nonexistent/remote.git");
    auto got = run(RemoteKind::Fetch);
    ASSERT_EQ(got.status, Status::Message);
    const auto failure = failure_of(got.outcome);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->starts_with("git fetch origin: ")) << *failure;
    EXPECT_EQ(failure->find('\n'), std::string::npos);
}

TEST_F(RemoteTaskTest, MessageForADroppedJobIsDiscarded) {
    {
        auto [sender, receiver] = outcome_channel();
        ASSERT_TRUE(spawn_remote_worker(RemoteTask{std::move(sender), local.path(), std::nullopt, RemoteKind::Fetch}));
    }  // the job's receiving end goes at once
    EXPECT_TRUE(wait_for_remote_workers(std::chrono::seconds(60)));
}

TEST_F(RemoteTaskTest, StopAtShutDownFailsTheTransfer) {
    // The stop request lasts for the process, so this runs in a fresh copy of the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            request_remote_stop();
            auto got = run(RemoteKind::Fetch);
            const auto failure = failure_of(got.outcome);
            const bool stopped = failure == "git fetch origin: remote operation stopped at shut-down";
            if (!stopped) std::fprintf(stderr, "outcome: %s\n", failure.value_or("success").c_str());
            _exit(stopped && stop_remote_workers(std::chrono::seconds(60)) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
