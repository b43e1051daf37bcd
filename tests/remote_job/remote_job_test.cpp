#include "app/core/window_state.hpp"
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

TEST(WindowState, ValuesAndConfirmationMatching) {
    EXPECT_EQ(static_cast<int>(Screen::Branches), 2);
    EXPECT_EQ(static_cast<int>(InputFocus::None), 255);
    EXPECT_EQ(static_cast<std::uint64_t>(ConfirmationKind::None), 2u);
    EXPECT_TRUE(PendingConfirmation{}.is_none());

    const auto file = PendingConfirmation::discard_file(ChangeArea::Unstaged, "a.txt");
    EXPECT_TRUE(file.confirms_file(ChangeArea::Unstaged, "a.txt"));
    EXPECT_FALSE(file.confirms_file(ChangeArea::Untracked, "a.txt"));
    EXPECT_FALSE(file.confirms_file(ChangeArea::Unstaged, "b.txt"));

    const HunkIdentity shown{3, 2, 3, 4, 99};
    const auto hunk = PendingConfirmation::discard_hunk(ChangeArea::Unstaged, "a.txt", 1, shown);
    EXPECT_EQ(hunk.kind, ConfirmationKind::DiscardHunk);
    EXPECT_TRUE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 1, shown));
    EXPECT_FALSE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 0, shown));
    EXPECT_FALSE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 1, HunkIdentity{3, 2, 3, 5, 99}));
    EXPECT_FALSE(hunk.confirms_file(ChangeArea::Unstaged, "a.txt"));
}
