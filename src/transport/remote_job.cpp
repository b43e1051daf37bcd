/*
 * A one-shot channel: outcome_channel makes a sender and a receiver that share one mutex-guarded
 * slot. Each end marks itself gone in the slot when destroyed, and the sender also does so when it
 * sends. The receiver polls: a message is taken once, and an empty slot whose sender is gone reads
 * as Closed.
 */
#include "transport/remote_job.hpp"

#include <mutex>

namespace tarvel {
namespace detail {

struct OutcomeSlot {
    std::mutex mutex;
    std::optional<RemoteOutcome> message;
    bool sent = false;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

std::pair<OutcomeSender, OutcomeReceiver> outcome_channel() {
    auto slot = std::make_shared<detail::OutcomeSlot>();
    return {OutcomeSender(slot), OutcomeReceiver(slot)};
}

OutcomeSender::OutcomeSender(OutcomeSender&&) noexcept = default;
OutcomeSender& OutcomeSender::operator=(OutcomeSender&& other) noexcept {
    if (this != &other) {
        // The old slot is moved into a temporary whose destructor marks its sender gone, so the
        // receiver it was paired with sees Closed instead of Empty forever.
        OutcomeSender dropped(std::move(*this));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

OutcomeSender::~OutcomeSender() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->sender_alive = false;
}

bool OutcomeSender::send(RemoteOutcome outcome) && {
    // The slot is moved out first, so the sender is spent whatever happens and its destructor no
    // longer touches the slot.
    auto slot = std::move(slot_);
    if (!slot) return false;
    std::lock_guard lock(slot->mutex);
    slot->sender_alive = false;
    // A second send cannot happen through this sender, but the sent flag still guards the slot.
    if (!slot->receiver_alive || slot->sent) return false;
    slot->message = std::move(outcome);
    slot->sent = true;
    return true;
}

bool OutcomeSender::receiver_gone() const {
    if (!slot_) return true;
    std::lock_guard lock(slot_->mutex);
    return !slot_->receiver_alive;
}

OutcomeReceiver::OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
OutcomeReceiver& OutcomeReceiver::operator=(OutcomeReceiver&& other) noexcept {
    if (this != &other) {
        OutcomeReceiver dropped(std::move(*this));
        slot_ = std::move(other.slot_);
    }
    return *this;
}

OutcomeReceiver::~OutcomeReceiver() {
    if (!slot_) return;
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_alive = false;
    // An unread message is freed with the receiver, since nobody can take it any more.
    slot_->message.reset();
}

OutcomeReceiver::Received OutcomeReceiver::try_receive() {
    if (!slot_) return {Status::Closed, {}};
    std::lock_guard lock(slot_->mutex);
    if (slot_->message) {
        Received r{Status::Message, std::move(*slot_->message)};
        slot_->message.reset();
        return r;
    }
    // With no message left, a live sender means Empty; after the message was taken, or the sender
    // went without sending, the slot reads as Closed.
    if (slot_->sender_alive) return {Status::Empty, {}};
    return {Status::Closed, {}};
}

}  // namespace tarvel
