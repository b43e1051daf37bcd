#pragma once
// The repository-changing commands. Presses, keys, typed operations and the headless modes all
// reach a repository through these: each asks the busy guard first, runs one Git operation and
// reports it through set_status_from_result; without a repository path the demonstration
// counterpart runs instead, where there is one.

#include "app/app_state.hpp"
#include "app/command_runner.hpp"
#include "app/press_targets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

ControlOutcome toggle_file_stage(AppState& app, ChangeArea area, std::uint64_t index);
ControlOutcome stage_all(AppState& app);
ControlOutcome unstage_all(AppState& app);
ControlOutcome toggle_selected_hunk(AppState& app, std::uint64_t hunk);
// `content`: for a file shown without its text, the blob id of its bytes when the discard was asked for.
ControlOutcome discard_selected_file(AppState& app, ChangeArea area, std::uint64_t index,
                                     std::optional<std::string> content = std::nullopt);
ControlOutcome discard_selected_hunk(AppState& app, std::uint64_t hunk);
ControlOutcome run_branch_panel_target(AppState& app, BranchPanelTarget target);
// Commits the staged changes with `message`; false when there is nothing to commit or no message.
AppliedOutcome commit(AppState& app, std::string_view message);
// Creates branch `name` (trimmed) at HEAD; false for an empty name or without a repository.
AppliedOutcome create_branch(AppState& app, std::string_view name);
// Opens the repository at or above `path` (trimmed) in place of the one shown.
ControlOutcome open_repository(AppState& app, std::string_view path);
// A Fetch, Pull or Push button; in demonstration mode it changes the current branch's counts.
void press_remote_button(AppState& app, RemoteKind kind);

}  // namespace tarvel
