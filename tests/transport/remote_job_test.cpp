#include "transport/remote_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvel;
using Status = OutcomeReceiver::Status;

namespace {

RemoteOutcome failed(std::string cause, std::string context) {
    return std::unexpected(ErrorChain::message(std::move(cause)).with_context(std::move(context)));
}

}  // namespace

TEST(RemoteJob, ChannelCarriesOneMessage) {
    auto [sender, receiver] = outcome_channel();
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);
    EXPECT_FALSE(sender.receiver_gone());
    EXPECT_TRUE(std::move(sender).send(failed("connection refused", "git fetch origin")));
    auto got = receiver.try_receive();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_EQ(got.outcome, failed("connection refused", "git fetch origin"));  // the chain itself, not its text
    EXPECT_EQ(receiver.try_receive().status, Status::Closed);  // exactly one message

    auto [ok_sender, ok_receiver] = outcome_channel();
    EXPECT_TRUE(std::move(ok_sender).send({}));
    got = ok_receiver.try_receive();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_TRUE(got.outcome);
}

TEST(RemoteJob, EitherEndGoingIsObservable) {
    {
        auto [sender, receiver] = outcome_channel();
        { auto gone = std::move(sender); }  // the worker ended without a message
        EXPECT_EQ(receiver.try_receive().status, Status::Closed);
    }
    {
        auto [sender, receiver] = outcome_channel();
        { auto dropped = std::move(receiver); }  // the job was dropped
        EXPECT_TRUE(sender.receiver_gone());
        EXPECT_FALSE(std::move(sender).send({}));  // discarded
    }
}

TEST(RemoteJob, SendFromAnotherThread) {
    auto [sender, receiver] = outcome_channel();
    RemoteJob job{std::move(receiver), {}, std::nullopt, false};
    EXPECT_TRUE(job.waiting());
    std::thread worker([s = std::move(sender)]() mutable { std::move(s).send(failed("failed", "git push origin")); });
    OutcomeReceiver::Received got;
    while ((got = job.receiver.try_receive()).status == Status::Empty) std::this_thread::yield();
    worker.join();
    ASSERT_EQ(got.status, Status::Message);
    job.outcome = std::move(got.outcome);
    EXPECT_FALSE(job.waiting());
    EXPECT_EQ(job.outcome, failed("failed", "git push origin"));
}
