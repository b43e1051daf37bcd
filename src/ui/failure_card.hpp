#pragma once
// The whole failure behind the status line, for reading: the line keeps to one elided line, and
// while the pointer rests on it a card under the header shows the chain with every cause.

#include "ui/paint_primitives.hpp"
#include "ui/tarvel_app.hpp"

namespace tarvel {

// Paints the card when the pointer rests on a status line that shows a failure; painted last, over
// the screen below the header. Records its rectangle (all-zero when not painted).
void paint_failure_card(TarvelApp& app, const PaintContext& pc);

}  // namespace tarvel
