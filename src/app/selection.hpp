#pragma once
// Which change entry is selected, and what of the repository picture that selection names.

#include "app/tarvel_app.hpp"
#include "git/hunk_identity.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarvel {

// Entry `index` of the list of `area`; null when the index is outside the list.
const ChangeEntry* change_entry_at(const RepoSnapshot& snapshot, ChangeArea area, std::uint64_t index);

// Selects entry `index` of `area` and shows its diff from the top; a pending confirmation is cancelled.
void select_change(TarvelApp& app, ChangeArea area, std::uint64_t index);
// Entry 0 of the first non-empty list; a pending confirmation is cancelled.
void select_first_change(TarvelApp& app);

std::optional<std::string> selected_change_path(const TarvelApp& app);
// The selection's path with "staged", the key of its FileDiff.
std::optional<std::pair<std::string, bool>> selected_change(const TarvelApp& app);
const FileDiff* selected_file_diff(const TarvelApp& app);
// The identity of hunk `hunk` of the diff shown for the selection.
std::optional<HunkIdentity> shown_hunk_identity(const TarvelApp& app, std::uint64_t hunk);

}  // namespace tarvel
