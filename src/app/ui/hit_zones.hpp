#pragma once
// What a pointer move over the recorded zones changes: the hovered hunk and remote buttons.

#include "app/core/hit_zones.hpp"
#include "app/core/tarvel_app.hpp"

namespace tarvel {

void update_pointer_hover(TarvelApp& app, double x, double y);

}  // namespace tarvel
