#pragma once
// The repository-changing commands. Presses, keys, typed operations and the headless modes all
// reach a repository through these: each asks the busy guard first, runs one Git operation and
// reports it through set_status_from_result; without a repository path the demonstration
// counterpart runs instead, where there is one.

#include "app/command_runner.hpp"
#include "app/hit_zones.hpp"
#include "app/tarvel_app.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

ControlOutcome toggle_file_stage(TarvelApp& app, ChangeArea area, std::uint64_t index);
ControlOutcome stage_all(TarvelApp& app);
ControlOutcome unstage_all(TarvelApp& app);
ControlOutcome toggle_selected_hunk(TarvelApp& app, std::uint64_t hunk);
// `content`: for a file shown without its text, the blob id of its bytes when the discard was asked for.
ControlOutcome discard_selected_file(TarvelApp& app, ChangeArea area, std::uint64_t index,
                                     std::optional<std::string> content = std::nullopt);
ControlOutcome discard_selected_hunk(TarvelApp& app, std::uint64_t hunk);
ControlOutcome run_branch_panel_target(TarvelApp& app, BranchPanelTarget target);
ControlOutcome commit_from_input(TarvelApp& app);
ControlOutcome create_branch_from_input(TarvelApp& app);
ControlOutcome open_repository_from_input(TarvelApp& app);
// A Fetch, Pull or Push button; in demonstration mode it changes the current branch's counts.
void press_remote_button(TarvelApp& app, RemoteKind kind);

}  // namespace tarvel
