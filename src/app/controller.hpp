#pragma once
// Turns presses, keys and typed operations into changes of TarvelApp and into local Git
// operations, with the selection, the two-click confirmation and the status message that follow.

#include "app/tarvel_app.hpp"
#include "git/error_chain.hpp"
#include "git/hunk_identity.hpp"

#include <app_state/state_document.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tarvel {

// What one controller operation did: success (also a silent refusal: nothing to do), or the
// text it left in the status line (a failed Git operation, the busy refusal).
using ControlOutcome = std::expected<void, std::string>;

// A primary press at (x, y), tested against the zones of the last frame in a fixed order.
void handle_pointer(TarvelApp& app, app_state::StateDocument& document, double x, double y);
void click_changes(TarvelApp& app, double x, double y);
// Only the change list's own zones: what a press inside the narrow layout's open flap can reach.
void click_change_list(TarvelApp& app, double x, double y);
void click_history(TarvelApp& app, double x, double y);

void show_screen(TarvelApp& app, Screen screen);
void toggle_diff_layout(TarvelApp& app, app_state::StateDocument& document);
void toggle_syntax_highlight(TarvelApp& app, app_state::StateDocument& document);
void focus_text_input(TarvelApp& app, InputFocus which);

// Selects entry `index` of `area` and shows its diff from the top; a pending confirmation is cancelled.
void select_change(TarvelApp& app, ChangeArea area, std::uint64_t index);
// Entry 0 of the first non-empty list; a pending confirmation is cancelled.
void select_first_change(TarvelApp& app);

// Success clears the status message and reloads; failure shows the outermost context only.
ControlOutcome set_status_from_result(TarvelApp& app, const std::expected<void, ErrorChain>& result);

ControlOutcome toggle_file_stage(TarvelApp& app, ChangeArea area, std::uint64_t index);
ControlOutcome stage_all(TarvelApp& app);
ControlOutcome unstage_all(TarvelApp& app);
ControlOutcome toggle_selected_hunk(TarvelApp& app, std::uint64_t hunk);
ControlOutcome discard_selected_file(TarvelApp& app, ChangeArea area, std::uint64_t index);
ControlOutcome discard_selected_hunk(TarvelApp& app, std::uint64_t hunk);
ControlOutcome run_branch_panel_target(TarvelApp& app, BranchPanelTarget target);
ControlOutcome commit_from_input(TarvelApp& app);
ControlOutcome create_branch_from_input(TarvelApp& app);
ControlOutcome open_repository_from_input(TarvelApp& app);
// Demonstration mode: moves the entry to the other list (an untracked one becomes Added).
void move_demo_change(TarvelApp& app, ChangeArea area, std::uint64_t index);

std::optional<std::string> selected_change_path(const TarvelApp& app);
// The selection's path with "staged", the key of its FileDiff.
std::optional<std::pair<std::string, bool>> selected_change(const TarvelApp& app);
const FileDiff* selected_file_diff(const TarvelApp& app);
// The identity of hunk `hunk` of the diff shown for the selection.
std::optional<HunkIdentity> shown_hunk_identity(const TarvelApp& app, std::uint64_t hunk);

// The id a demonstration commit gets after `history_rows` rows: 7 lower-case hex digits.
std::string demo_commit_id(std::size_t history_rows);

}  // namespace tarvel
