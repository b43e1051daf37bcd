#pragma once
// What a primary press does: the zones of the last frame are tested in a fixed order and the
// first one hit becomes a command.

#include "ui/tarvel_app.hpp"

#include <app_state/state_document.hpp>

#include <string_view>

namespace tarvel {

// A primary press at (x, y), tested against the zones of the last frame in a fixed order.
void handle_pointer(TarvelApp& app, app_state::StateDocument& document, double x, double y);
void click_changes(TarvelApp& app, double x, double y);
// Only the change list's own zones: what a press inside the narrow layout's open flap can reach.
void click_change_list(TarvelApp& app, double x, double y);
void click_history(TarvelApp& app, double x, double y);

// A primary press at (x, y) made on the picture `seen`, whose snapshot a reload has replaced since:
// it acts where what it pressed still means the same (a file by its path, a branch by its name,
// the links, tabs and toggles, which hold on any snapshot). False when it cannot be sure of that
// (a hunk or the discard button of a diff that may differ, a history or stash row that may have
// moved, a file or branch no longer there): nothing was done.
bool press_on_replaced_frame(TarvelApp& app, const PaintedFrame& seen, app_state::StateDocument& document, double x,
                             double y);

// What a press on one recorded row does, without testing a position: the change list's record
// (a pending confirmation is cancelled first), a branch panel record, a history row.
void run_change_row(TarvelApp& app, const ChangeListTarget& target);
void run_branch_row(TarvelApp& app, const BranchPanelTarget& target);
void select_history_row(TarvelApp& app, std::uint64_t row);

// What a pointer move over the last frame changes: the hovered hunk and remote buttons.
void update_pointer_hover(TarvelApp& app, double x, double y);

}  // namespace tarvel
