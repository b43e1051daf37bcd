/*
 * Builds and refreshes the per-window TarvelApp state from the environment and the repository
 * loader. default_app_state chooses the source: the demonstration data, a discovered repository,
 * or the empty card. Every path goes through build_app_state, which fills the inputs, history
 * lanes, first selection, and the screen and layout set by the environment. refresh_snapshot swaps
 * in a new load and resets everything that indexed the old one, while forget_painted_zones drops
 * the painted geometry of the shown screen. The environment readers accept only valid UTF-8
 * values.
 */
#include "app/tarvel_app.hpp"

#include "app/sample_repository.hpp"
#include "git/snapshot_loader.hpp"
#include "git/utf8_text.hpp"

#include <cstdlib>
#include <system_error>

namespace tarvel {

namespace {

using vesk_ui::widgets::FlapTarget;
using vesk_ui::widgets::TextInput;

// Any other value, and an unset or non-UTF-8 variable, gives the Changes screen; "panels" names
// the Branches screen.
Screen screen_from_environment() {
    const auto screen = environment_text("TARVEL_SCREEN");
    if (screen == "history") return Screen::History;
    if (screen == "panels") return Screen::Branches;
    return Screen::Changes;
}

TextInput commit_message_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.commit-message").with_placeholder("Summary of changes…"), "Commit message");
    input.text_size = 13.0f;
    return input;
}

TextInput branch_name_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.branch-name").with_kind(1).with_placeholder("new branch name…"),
        "New branch name");
    input.text_size = 12.5f;
    return input;
}

TextInput repository_path_input() {
    TextInput input = vesk_ui::widgets::text_input_with_label(
        TextInput::local().with_id("git.repository-path").with_kind(6).with_placeholder("/path/to/repository"),
        "Repository path");
    input.text_size = 14.0f;
    input.flag_extra = true;
    input.byte_extra = 7;
    return input;
}

// Uses the error_code overload, so a working directory that cannot be read comes back as absent
// instead of throwing.
std::optional<std::filesystem::path> current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 counts as unset, so callers never receive raw bytes.
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool environment_flag(const char* name) {
    const auto value = environment_text(name);
    // For example "1", "yes" and "false" all turn the flag on; only unset, empty, "0" or non-UTF-8
    // values leave it off.
    return value && !value->empty() && *value != "0";
}

const std::vector<ChangeEntry>& change_list(const RepoSnapshot& snapshot, ChangeArea area) {
    switch (area) {
    case ChangeArea::Staged: return snapshot.staged;
    case ChangeArea::Unstaged: return snapshot.unstaged;
    case ChangeArea::Untracked: return snapshot.untracked;
    }
    // Reached only for a value outside the three enumerators, which then falls back to the staged
    // list.
    return snapshot.staged;
}

std::vector<ChangeEntry>& change_list(RepoSnapshot& snapshot, ChangeArea area) {
    // Reuses the const overload; casting the const away is sound because the snapshot passed here
    // is itself non-const.
    return const_cast<std::vector<ChangeEntry>&>(change_list(std::as_const(snapshot), area));
}

// The order staged, unstaged, untracked also decides which list the selection falls to after a
// build or reload.
std::optional<ChangeArea> first_nonempty_area(const RepoSnapshot& snapshot) {
    if (!snapshot.staged.empty()) return ChangeArea::Staged;
    if (!snapshot.unstaged.empty()) return ChangeArea::Unstaged;
    if (!snapshot.untracked.empty()) return ChangeArea::Untracked;
    return std::nullopt;
}

TarvelApp build_app_state(RepoSnapshot snapshot, DiffMap diff_map) {
    TarvelApp app;
    app.snapshot = std::move(snapshot);
    app.diff_map = std::move(diff_map);
    app.commit_input = commit_message_input();
    app.branch_input = branch_name_input();
    app.path_input = repository_path_input();
    app.history_graph = assign_history_lanes(app.snapshot.history);
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    app.screen = screen_from_environment();
    // Unlike environment_flag, presence alone counts here: an empty or "0" TARVEL_SPLIT still
    // selects the split layout and sets keep_state_settings.
    const bool split = environment_text("TARVEL_SPLIT").has_value();
    app.view_settings.diff_layout = split ? DiffLayout::Split : DiffLayout::Unified;
    app.keep_state_settings = split;
    app.flap.position = 1.0;
    app.flap.explicit_target = environment_flag("TARVEL_FLAP_OPEN") ? FlapTarget::Open : FlapTarget::Auto;
    app.flap.remembered = vesk_ui::widgets::LayoutClass::Unknown;
    app.flap.open_by_default = true;
    app.last_frame = std::chrono::steady_clock::now();
    return app;
}

TarvelApp empty_app_state() {
    TarvelApp app = build_app_state(empty_snapshot(), DiffMap{});
    app.no_repository = true;
    return app;
}

TarvelApp default_app_state() {
    // TARVEL_SAMPLE wins over TARVEL_REPO, and the sample state keeps repo_path absent.
    if (environment_flag("TARVEL_SAMPLE")) {
        auto [snapshot, diff_map] = build_sample_repository();
        return build_app_state(std::move(snapshot), std::move(diff_map));
    }
    const auto cwd = current_directory();
    // The start point is TARVEL_REPO when set, else the working directory, else ".".
    std::filesystem::path start = ".";
    if (auto repo = environment_text("TARVEL_REPO")) start = *repo;
    else if (cwd) start = *cwd;

    // When no root is discovered, the start itself is tried, so the load's failure is what leads
    // to the empty card.
    const std::filesystem::path candidate = discover_repository_root(start).value_or(start);
    if (auto loaded = load_repository_snapshot(candidate)) {
        TarvelApp app = build_app_state(std::move(loaded->snapshot), std::move(loaded->diff_map));
        app.repo_path = candidate;
        return app;
    }
    TarvelApp app = empty_app_state();
    // The working directory, converted lossily to UTF-8, is offered in the path input even when
    // TARVEL_REPO named another place.
    if (cwd) app.path_input.set_text(utf8_lossy(cwd->native()));
    return app;
}

void refresh_snapshot(TarvelApp& app) {
    // Without repo_path, and when the load fails, the state is left untouched, selection and
    // pending confirmation included.
    if (!app.repo_path) return;
    auto loaded = load_repository_snapshot(*app.repo_path);
    if (!loaded) return;
    app.snapshot = std::move(loaded->snapshot);
    app.diff_map = std::move(loaded->diff_map);
    app.history_graph = assign_history_lanes(app.snapshot.history);
    // The lane width computed from the new history is copied into the snapshot.
    app.snapshot.graph_width = app.history_graph.width;
    // Indexes into the old lists may no longer name the same entry, so the selection goes back to
    // entry 0 of the first non-empty list.
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    // A history selection still in range is kept; otherwise it resets, e.g. 12 with 10 commits
    // becomes 0.
    if (app.history_selection >= app.snapshot.history.size()) app.history_selection = 0;
    app.diff_scroll = 0;
    // What a pending confirmation named may be gone or different now; it must be asked again.
    app.pending_confirmation = PendingConfirmation::none();
    forget_painted_zones(app);
}

// Only the shown screen's lists are cleared; tab_zones, the hovered hunk button and the other
// screens' lists keep their values.
void forget_painted_zones(TarvelApp& app) {
    switch (app.screen) {
    case Screen::Changes:
        app.change_zones.clear();
        app.change_rows.clear();
        app.hunk_zones.clear();
        app.discard_file_rect = {};
        break;
    case Screen::History: app.history_row_rects.clear(); break;
    case Screen::Branches:
        app.branch_zones.clear();
        app.branch_rows.clear();
        break;
    }
}

}  // namespace tarvel
