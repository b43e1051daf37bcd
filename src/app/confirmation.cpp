#include "app/confirmation.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/selection.hpp"
#include "git/work_tree_content.hpp"

namespace tarvel {

namespace {

// The second click of "Discard file" acts only on the file the first click was about.
bool confirms_selected_file(const AppState& app) {
    const auto path = selected_change_path(app);
    return app.selected_area && path && app.pending_confirmation.confirms_file(*app.selected_area, *path);
}

// And that of a hunk's Discard only on the same hunk of the same file, unchanged since.
bool confirms_selected_hunk(const AppState& app, std::uint64_t hunk) {
    const auto path = selected_change_path(app);
    const auto shown = shown_hunk_identity(app, hunk);
    return app.selected_area && path && shown &&
           app.pending_confirmation.confirms_hunk(*app.selected_area, *path, hunk, *shown);
}

void arm_hunk_confirmation(AppState& app, std::uint64_t hunk) {
    app.pending_confirmation = PendingConfirmation::discard_hunk(
        app.selected_area.value_or(ChangeArea::Unstaged), selected_change_path(app).value_or(std::string()), hunk,
        shown_hunk_identity(app, hunk).value_or(HunkIdentity{}));
}

// Its diff shows nothing of what such a file holds, so the second click is bound to its bytes as
// they are now; when they cannot be read, to its shown diff alone.
std::optional<std::string> unread_file_content(const AppState& app, const std::string& path) {
    const auto shown = app.diff_map.find(DiffKey{path, false});
    if (shown == app.diff_map.end() || !shown->second.unread_stamp) return std::nullopt;
    return route(
        app.workspace,
        [&](const std::filesystem::path& repo) -> std::optional<std::string> {
            auto id = work_tree_content_id(repo, path);
            if (!id) return std::nullopt;
            return std::move(*id);
        },
        []() -> std::optional<std::string> { return std::nullopt; });
}

}  // namespace

void arm_file_confirmation(AppState& app) {
    std::string path = selected_change_path(app).value_or(std::string());
    std::optional<std::string> content = unread_file_content(app, path);
    app.pending_confirmation = PendingConfirmation::discard_file(app.selected_area.value_or(ChangeArea::Unstaged),
                                                                 std::move(path), std::move(content));
}

void press_discard_file(AppState& app) {
    if (confirms_selected_file(app))
        (void)discard_selected_file(app, *app.selected_area, app.selected_index, app.pending_confirmation.file_content);
    // Armed without a selection: the confirmation stays as it is.
    else if (app.pending_confirmation.kind != ConfirmationKind::DiscardFile || app.selected_area)
        arm_file_confirmation(app);
}

void press_discard_hunk(AppState& app, std::uint64_t hunk) {
    if (confirms_selected_hunk(app, hunk)) (void)discard_selected_hunk(app, hunk);
    else arm_hunk_confirmation(app, hunk);
}

void cancel_confirmation(AppState& app) { app.pending_confirmation = PendingConfirmation::none(); }

}  // namespace tarvel
