#pragma once
// What a primary press does: the zones of the last frame are tested in a fixed order and the
// first one hit becomes a command.

#include "app/tarvel_app.hpp"

#include <app_state/state_document.hpp>

namespace tarvel {

// A primary press at (x, y), tested against the zones of the last frame in a fixed order.
void handle_pointer(TarvelApp& app, app_state::StateDocument& document, double x, double y);
void click_changes(TarvelApp& app, double x, double y);
// Only the change list's own zones: what a press inside the narrow layout's open flap can reach.
void click_change_list(TarvelApp& app, double x, double y);
void click_history(TarvelApp& app, double x, double y);

}  // namespace tarvel
