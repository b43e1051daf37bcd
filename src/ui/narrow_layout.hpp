#pragma once
// When the window is narrow, and where the navigation flap is heading.

#include "ui/tarvel_app.hpp"

namespace tarvel {

inline constexpr double narrow_width_limit = 760;
inline constexpr double flap_width = 320;

// Below 760 logical pixels wide, except on the Branches screen, which is always laid out wide.
bool is_narrow_layout(const TarvelApp& app);
// The target the flap is heading for (not its animated position): the explicit one, else open
// only in the wide layout with open-by-default set.
bool is_flap_open(const TarvelApp& app);
// 1 open, 0 closed.
double effective_flap_target(const TarvelApp& app);
// Brings the flap in line with the layout class: the first sync snaps it to its target, a change
// of class resets the explicit target to automatic.
void sync_flap_layout(TarvelApp& app);

}  // namespace tarvel
