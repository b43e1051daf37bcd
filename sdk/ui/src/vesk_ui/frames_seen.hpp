#pragma once
// Which frame the user had in view when an event was made. The queue tells which frames were on
// screen before an event arrived; but a person presses on what they saw a moment earlier, and a
// frame that reached the screen just before the press was not seen yet.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace vesk_ui::sdl {

// Shortest time from a picture reaching the screen to a press aimed at it: about a person's
// visual reaction time, shorter than anyone reacts, longer than the gap between a reload's
// frame and a press already on its way.
inline constexpr std::uint32_t default_reaction_ms = 250;

// The reaction time asked for with VESK_REACTION_MS (0 to 60000), else the default.
std::uint32_t requested_reaction_ms();

class FramesSeen {
public:
    explicit FramesSeen(std::uint32_t reaction_ms = default_reaction_ms) : reaction_ms_(reaction_ms) {}

    // Frame `number` reached the screen at `ticks` (milliseconds, a wrapping 32-bit clock).
    void presented(std::uint64_t number, std::uint32_t ticks);
    // The frame in view for an event made by `ticks` that arrived while `queued_after` was the
    // last frame on screen: the newest of those shown at least the reaction time before, and
    // never one after `queued_after`. With none shown so long, the oldest still known.
    std::uint64_t seen(std::uint32_t ticks, std::uint64_t queued_after) const;

private:
    struct Shown {
        std::uint64_t number;
        std::uint32_t ticks;
    };
    // Enough frames to cover the reaction time at any frame rate a window reaches.
    static constexpr std::size_t kept = 256;
    std::uint32_t reaction_ms_;
    std::deque<Shown> shown_;  // oldest first
};

}  // namespace vesk_ui::sdl
