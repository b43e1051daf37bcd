#include "transport/remote_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvel;
using Status = OutcomeReceiver::Status;

TEST(RemoteJob, KindFromByte) {
    EXPECT_EQ(remote_kind_from_byte(0), RemoteKind::Fetch);
    EXPECT_EQ(remote_kind_from_byte(1), RemoteKind::Pull);
    for (std::uint8_t b : {2, 3, 255}) EXPECT_EQ(remote_kind_from_byte(b), RemoteKind::Push) << int(b);
}

TEST(RemoteJob, ChannelCarriesOneMessage) {
    auto [sender, receiver] = outcome_channel();
    EXPECT_EQ(receiver.try_receive().status, Status::Empty);
    EXPECT_FALSE(sender.receiver_gone());
    EXPECT_TRUE(std::move(sender).send(std::string("git fetch origin: connection refused")));
    auto got = receiver.try_receive();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_EQ(got.outcome, std::optional<std::string>("git fetch origin: connection refused"));
    EXPECT_EQ(receiver.try_receive().status, Status::Closed);  // exactly one message

    auto [ok_sender, ok_receiver] = outcome_channel();
    EXPECT_TRUE(std::move(ok_sender).send(std::nullopt));
    got = ok_receiver.try_receive();
    EXPECT_EQ(got.status, Status::Message);
    EXPECT_EQ(got.outcome, std::nullopt);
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
        EXPECT_FALSE(std::move(sender).send(std::nullopt));  // discarded
    }
}

TEST(RemoteJob, SendFromAnotherThread) {
    auto [sender, receiver] = outcome_channel();
    RemoteJob job{std::move(receiver), {}, std::nullopt, false};
    EXPECT_TRUE(job.waiting());
    std::thread worker([s = std::move(sender)]() mutable { std::move(s).send(std::string("failed")); });
    OutcomeReceiver::Received got;
    while ((got = job.receiver.try_receive()).status == Status::Empty) std::this_thread::yield();
    worker.join();
    ASSERT_EQ(got.status, Status::Message);
    job.outcome = JobOutcome::from(got.outcome);
    EXPECT_FALSE(job.waiting());
    EXPECT_EQ(job.outcome, (JobOutcome{JobOutcome::State::Failed, "failed"}));
    EXPECT_EQ(JobOutcome::from(std::nullopt).state, JobOutcome::State::Succeeded);
}
