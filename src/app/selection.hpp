#pragma once
// Which change entry is selected, and what of the repository picture that selection names.

#include "app/app_state.hpp"
#include "git/hunk_identity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvel {

// Entry `index` of the list of `area`; null when the index is outside the list.
const ChangeEntry* change_entry_at(const RepoSnapshot& snapshot, ChangeArea area, std::uint64_t index);

// Selects entry `index` of `area` and shows its diff from the top; a pending confirmation is cancelled.
void select_change(AppState& app, ChangeArea area, std::uint64_t index);
// Entry 0 of the first non-empty list; a pending confirmation is cancelled.
void select_first_change(AppState& app);

std::optional<std::string> selected_change_path(const AppState& app);
// The selection's path with "staged", the key of its FileDiff.
std::optional<std::pair<std::string, bool>> selected_change(const AppState& app);
const FileDiff* selected_file_diff(const AppState& app);
// The identity of hunk `hunk` of the diff shown for the selection.
std::optional<HunkIdentity> shown_hunk_identity(const AppState& app, std::uint64_t hunk);

}  // namespace tarvel
