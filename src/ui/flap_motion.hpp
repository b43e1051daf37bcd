#pragma once
// How the navigation flap's position eases towards its target, one step per drawn frame.

#include "ui/tarvel_app.hpp"

#include <chrono>

namespace tarvel {

inline constexpr double flap_settle_tolerance = 0.001;
inline constexpr double flap_easing_rate = 14;
inline constexpr double flap_max_step_seconds = 0.1;

// Moves `position` towards the effective target by the time since the last frame (capped),
// snapping onto it once within the tolerance; `last_frame` becomes `now`.
void ease_flap(TarvelApp& app, std::chrono::steady_clock::time_point now);
// True while the position has not reached the effective target.
bool flap_moving(const TarvelApp& app);

}  // namespace tarvel
