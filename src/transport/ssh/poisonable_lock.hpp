#pragma once
// A mutex that counts as broken once a holder left it through an exception, so later holders do
// not carry on with state that was left half-changed.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace tarvel {

class PoisonableLock {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }

    private:
        friend class PoisonableLock;
        explicit Guard(PoisonableLock& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
        PoisonableLock* owner_;
        int exceptions_;
    };

    struct Poisoned {};

    // Blocks until the lock is free; a broken lock is refused (and left free).
    std::expected<Guard, Poisoned> lock() {
        mutex_.lock();
        if (poisoned_) {
            mutex_.unlock();
            return std::unexpected(Poisoned{});
        }
        return Guard(*this);
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
};

}  // namespace tarvel
