#pragma once
// The UI's monotonic clock. Tests pin it so animations and frame times are deterministic.
#include <chrono>

namespace vesk_ui::clock {

using Instant = std::chrono::steady_clock::time_point;

// The real steady clock, or the pinned instant while a ScopedFake is alive.
Instant now();

// Pins now() for its lifetime; advance() moves the pinned instant forward.
class ScopedFake {
public:
    explicit ScopedFake(Instant start = Instant{} + std::chrono::hours(1));
    ~ScopedFake();
    ScopedFake(const ScopedFake&) = delete;
    ScopedFake& operator=(const ScopedFake&) = delete;
    void advance(std::chrono::nanoseconds by);
    Instant current() const;
};

}  // namespace vesk_ui::clock
