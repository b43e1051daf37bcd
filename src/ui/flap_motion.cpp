/*
 * Eases the flap exponentially: each frame covers a = 1 − e^(−14·dt) of the gap to the target, dt
 * capped at 0.1 s. Example: 60 frames a second gives a ≈ 0.21, a long pause at most ≈ 0.75.
 */
#include "ui/flap_motion.hpp"

#include "ui/narrow_layout.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel {

void ease_flap(TarvelApp& app, std::chrono::steady_clock::time_point now) {
    const double dt = std::max(std::chrono::duration<double>(now - app.last_frame).count(), 0.0);
    app.last_frame = now;
    const double target = effective_flap_target(app);
    const double a = 1 - std::exp(-flap_easing_rate * std::min(dt, flap_max_step_seconds));
    const double p = app.flap.position + a * (target - app.flap.position);
    app.flap.position = std::abs(p - target) < flap_settle_tolerance ? target : p;
}

bool flap_moving(const TarvelApp& app) {
    return std::abs(app.flap.position - effective_flap_target(app)) >= flap_settle_tolerance;
}

}  // namespace tarvel
