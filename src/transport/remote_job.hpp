#pragma once
// The record of a fetch, pull or push in flight, and the one-message channel through which the
// "git-remote" worker reports its outcome to the UI thread.
#include "git/error_chain.hpp"

#include <vesk_actions/operation.hpp>

#include <expected>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarvel {

enum class RemoteKind : std::uint8_t { Fetch = 0, Pull = 1, Push = 2 };

// The worker's one message: success, or the failure with its whole error chain. The UI thread
// makes it into text, as it does for a local operation's failure.
using RemoteOutcome = std::expected<void, ErrorChain>;

namespace detail {
struct OutcomeSlot;
}

// The worker's end. Dropping it without sending closes the channel, which the receiver sees.
class OutcomeSender {
public:
    OutcomeSender(OutcomeSender&&) noexcept;
    OutcomeSender& operator=(OutcomeSender&&) noexcept;
    ~OutcomeSender();

    // Sends the one message. False when the receiving end is gone; the message is discarded.
    bool send(RemoteOutcome outcome) &&;
    bool receiver_gone() const;

private:
    friend std::pair<OutcomeSender, class OutcomeReceiver> outcome_channel();
    explicit OutcomeSender(std::shared_ptr<detail::OutcomeSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::OutcomeSlot> slot_;
};

// The UI thread's end; it never blocks.
class OutcomeReceiver {
public:
    enum class Status : std::uint8_t { Empty, Message, Closed };
    struct Received {
        Status status = Status::Empty;
        RemoteOutcome outcome;  // meaningful for Message only
    };

    OutcomeReceiver(OutcomeReceiver&&) noexcept;
    OutcomeReceiver& operator=(OutcomeReceiver&&) noexcept;
    ~OutcomeReceiver();

    // Message once; Empty while the sender may still send; Closed when it went without sending
    // (or after the message was taken).
    Received try_receive();

private:
    friend std::pair<OutcomeSender, OutcomeReceiver> outcome_channel();
    explicit OutcomeReceiver(std::shared_ptr<detail::OutcomeSlot> slot) : slot_(std::move(slot)) {}
    std::shared_ptr<detail::OutcomeSlot> slot_;
};

std::pair<OutcomeSender, OutcomeReceiver> outcome_channel();

struct RemoteJob {
    OutcomeReceiver receiver;
    std::optional<RemoteOutcome> outcome;  // absent until the worker's message (or its end) arrived
    std::optional<vesk_actions::operation::CompletionToken> completion_token;  // absent when a button started it
    bool notice_given = false;

    bool waiting() const { return !outcome.has_value(); }
};

}  // namespace tarvel
