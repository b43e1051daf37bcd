#pragma once
// Moving the change selection with the arrow keys, over the three lists as one.

#include "ui/tarvel_app.hpp"

#include <cstdint>

namespace tarvel {

// One entry down (+1) or up (-1) over the joined lists, stopping at both ends; the diff is
// shown from its top.
void move_change_selection(TarvelApp& app, int delta);

}  // namespace tarvel
