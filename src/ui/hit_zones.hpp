#pragma once
// What a pointer move over the recorded zones changes: the hovered hunk and remote buttons.

#include "app/hit_zones.hpp"
#include "app/tarvel_app.hpp"

namespace tarvel {

void update_pointer_hover(TarvelApp& app, double x, double y);

}  // namespace tarvel
