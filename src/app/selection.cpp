/*
 * Turns the selection kept in AppState (a list area plus an index) into the entry, its path, the
 * key of its diff and a hunk identity. Each step returns empty as soon as the step before it finds
 * nothing. select_change and select_first_change write the selection and cancel any pending
 * confirmation, so a confirmation never outlives the entry it was asked about.
 */
#include "app/selection.hpp"

#include "app/confirmation.hpp"

namespace tarvel {

const ChangeEntry* change_entry_at(const RepoSnapshot& snapshot, ChangeArea area, std::uint64_t index) {
    const auto& list = change_list(snapshot, area);
    return index < list.size() ? &list[index] : nullptr;
}

void select_change(AppState& app, ChangeArea area, std::uint64_t index) {
    app.selected_area = area;
    app.selected_index = index;
    app.diff_scroll = 0;
    cancel_confirmation(app);
}

void select_first_change(AppState& app) {
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    cancel_confirmation(app);
}

std::optional<std::string> selected_change_path(const AppState& app) {
    if (!app.selected_area) return std::nullopt;
    const ChangeEntry* entry = change_entry_at(app.snapshot, *app.selected_area, app.selected_index);
    if (!entry) return std::nullopt;
    return entry->path;
}

std::optional<std::pair<std::string, bool>> selected_change(const AppState& app) {
    auto path = selected_change_path(app);
    if (!path) return std::nullopt;
    // The bool is true only for the staged list, so an unstaged entry and an untracked entry with
    // the same path look up the same DiffKey.
    return std::pair{std::move(*path), *app.selected_area == ChangeArea::Staged};
}

const FileDiff* selected_file_diff(const AppState& app) {
    auto change = selected_change(app);
    if (!change) return nullptr;
    const auto found = app.diff_map.find(DiffKey{std::move(change->first), change->second});
    return found == app.diff_map.end() ? nullptr : &found->second;
}

std::optional<HunkIdentity> shown_hunk_identity(const AppState& app, std::uint64_t hunk) {
    const FileDiff* diff = selected_file_diff(app);
    if (!diff) return std::nullopt;
    return hunk_identity(*diff, hunk);
}

}  // namespace tarvel
