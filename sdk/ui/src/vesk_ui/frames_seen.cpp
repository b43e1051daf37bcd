#include "vesk_ui/frames_seen.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

namespace vesk_ui::sdl {

std::uint32_t requested_reaction_ms() {
    const char* v = std::getenv("VESK_REACTION_MS");
    if (v == nullptr || *v == '\0') return default_reaction_ms;
    char* end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (end == v || *end != '\0' || ms < 0 || ms > 60000) {
        spdlog::warn("ignoring VESK_REACTION_MS={}: expected milliseconds from 0 to 60000", v);
        return default_reaction_ms;
    }
    return static_cast<std::uint32_t>(ms);
}

void FramesSeen::presented(std::uint64_t number, std::uint32_t ticks) {
    shown_.push_back({number, ticks});
    if (shown_.size() > kept) shown_.pop_front();
}

std::uint64_t FramesSeen::seen(std::uint32_t ticks, std::uint64_t queued_after) const {
    if (shown_.empty()) return queued_after;
    std::uint64_t seen = shown_.front().number;
    for (const Shown& s : shown_) {
        // Signed, so that the clock's wrap after 49 days is a small step.
        const auto age = static_cast<std::int32_t>(ticks - s.ticks);
        if (age >= 0 && static_cast<std::uint32_t>(age) >= reaction_ms_) seen = s.number;
    }
    return std::min(seen, queued_after);
}

}  // namespace vesk_ui::sdl
