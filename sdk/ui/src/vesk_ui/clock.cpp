#include "vesk_ui/clock.hpp"

#include <atomic>
#include <optional>

namespace vesk_ui::clock {
namespace {

// Only tests pin the clock, on one thread; the flag keeps the real path cheap.
std::atomic<bool> pinned{false};
Instant pinned_at{};

}  // namespace

Instant now() { return pinned.load(std::memory_order_acquire) ? pinned_at : std::chrono::steady_clock::now(); }

ScopedFake::ScopedFake(Instant start) {
    pinned_at = start;
    pinned.store(true, std::memory_order_release);
}

ScopedFake::~ScopedFake() { pinned.store(false, std::memory_order_release); }

void ScopedFake::advance(std::chrono::nanoseconds by) { pinned_at += by; }

Instant ScopedFake::current() const { return pinned_at; }

}  // namespace vesk_ui::clock
