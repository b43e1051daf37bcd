#include "app/app_state.hpp"

#include "app/command_runner.hpp"
#include "app/sample_repository.hpp"
#include "app/selection.hpp"
#include "git/snapshot_history.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"
#include "git/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

Screen screen_from_environment() {
    const auto screen = environment_text("TARVEL_SCREEN");
    if (screen == "history") return Screen::History;
    if (screen == "panels") return Screen::Branches;
    return Screen::Changes;
}

std::optional<std::filesystem::path> current_directory() {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace

bool environment_flag(const char* name) {
    const auto value = environment_text(name);
    return value && !value->empty() && *value != "0";
}

const std::vector<ChangeEntry>& change_list(const RepoSnapshot& snapshot, ChangeArea area) {
    switch (area) {
    case ChangeArea::Staged: return snapshot.staged;
    case ChangeArea::Unstaged: return snapshot.unstaged;
    case ChangeArea::Untracked: return snapshot.untracked;
    }
    return snapshot.staged;
}

std::vector<ChangeEntry>& change_list(RepoSnapshot& snapshot, ChangeArea area) {
    return const_cast<std::vector<ChangeEntry>&>(change_list(std::as_const(snapshot), area));
}

std::optional<ChangeArea> first_nonempty_area(const RepoSnapshot& snapshot) {
    if (!snapshot.staged.empty()) return ChangeArea::Staged;
    if (!snapshot.unstaged.empty()) return ChangeArea::Unstaged;
    if (!snapshot.untracked.empty()) return ChangeArea::Untracked;
    return std::nullopt;
}

AppState build_app_state(RepoSnapshot snapshot, DiffMap diff_map) {
    HistoryGraph lanes = assign_history_lanes(snapshot.history);
    return build_app_state(LoadedSnapshot{std::move(snapshot), std::move(diff_map), std::move(lanes)});
}

AppState build_app_state(LoadedSnapshot loaded) {
    AppState app;
    app.snapshot = std::move(loaded.snapshot);
    app.diff_map = std::move(loaded.diff_map);
    app.history_graph = std::move(loaded.history_graph);
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    app.screen = screen_from_environment();
    const bool split = environment_text("TARVEL_SPLIT").has_value();
    app.view_settings.diff_layout = split ? DiffLayout::Split : DiffLayout::Unified;
    app.keep_state_settings = split;
    return app;
}

AppState empty_app_state() {
    AppState app = build_app_state(empty_snapshot(), DiffMap{});
    app.workspace = NoRepository{};
    return app;
}

AppState default_app_state() {
    // The demonstration data comes with its lanes, like a load.
    if (environment_flag("TARVEL_SAMPLE")) return build_app_state(build_sample_repository());
    const auto cwd = current_directory();
    std::filesystem::path start = ".";
    if (auto repo = environment_text("TARVEL_REPO")) start = *repo;
    else if (cwd) start = *cwd;

    const std::filesystem::path candidate = discover_repository_root(start).value_or(start);
    auto loaded = load_signed_snapshot(candidate);
    if (loaded) {
        AppState app = build_app_state(std::move(loaded->loaded));
        app.shown_signature = std::move(loaded->signature);
        app.workspace = RepositoryAt{candidate};
        return app;
    }
    AppState app = empty_app_state();
    // Nothing to say where there is no repository; one that is there and cannot be read says why.
    if (!is_missing_repository(loaded.error())) show_unreadable_repository(app, candidate, std::move(loaded.error()));
    return app;
}

void show_unreadable_repository(AppState& app, std::filesystem::path tried, ErrorChain failure) {
    install_snapshot(app, LoadedSnapshot{empty_snapshot(), {}, {}});
    app.workspace = NoRepository{std::move(tried), failure};
    show_failure(app, std::move(failure), FailureOrigin::Local);
}

void install_snapshot(AppState& app, LoadedSnapshot loaded, std::optional<RepositorySignature> signature) {
    app.snapshot = std::move(loaded.snapshot);
    app.diff_map = std::move(loaded.diff_map);
    app.history_graph = std::move(loaded.history_graph);
    app.shown_signature = std::move(signature);
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    if (app.history_selection >= app.snapshot.history.size()) app.history_selection = 0;
    app.diff_scroll = 0;
    // What a pending confirmation named may be gone or different now; it must be asked again.
    app.pending_confirmation = PendingConfirmation::none();
    ++app.snapshot_generation;
}

namespace {

// The history rows' ages follow the clock, not the repository: they are left out.
bool same_repository(RepoSnapshot& loaded, const RepoSnapshot& shown) {
    if (loaded.history.size() != shown.history.size()) return false;
    std::vector<std::string> ages;
    ages.reserve(loaded.history.size());
    for (std::size_t i = 0; i < loaded.history.size(); ++i)
        ages.push_back(std::exchange(loaded.history[i].relative_time, shown.history[i].relative_time));
    const bool same = loaded == shown;
    for (std::size_t i = 0; i < loaded.history.size(); ++i) loaded.history[i].relative_time = std::move(ages[i]);
    return same;
}

// The outcome of a return check, on the UI thread; `current` is false when a reload installed
// since it started. True when it installed.
bool apply_reload(AppState& app, ReloadOutcome outcome, bool current) {
    ++app.reload_counts.checks;
    if (outcome.loaded) ++app.reload_counts.loads;
    if (!current) return false;
    // A repository gone altogether leaves the picture as it was; one that is there and cannot be
    // read is never shown as it was.
    if (outcome.failure && !is_missing_repository(*outcome.failure)) {
        if (const auto root = repository_root(app.workspace))
            show_unreadable_repository(app, *root, std::move(*outcome.failure));
        return true;
    }
    if (!outcome.signature) return false;
    if (!outcome.loaded) {
        // Nothing the snapshot holds changed, but the clock did.
        if (app.shown_signature == outcome.signature) refresh_relative_times(app.snapshot.history);
        return false;
    }
    if (same_repository(outcome.loaded->snapshot, app.snapshot) && outcome.loaded->diff_map == app.diff_map) {
        // The same rows in the same places, with their ages brought up to date.
        app.snapshot = std::move(outcome.loaded->snapshot);
        app.shown_signature = std::move(outcome.signature);
        return false;
    }
    install_snapshot(app, std::move(*outcome.loaded), std::move(outcome.signature));
    return true;
}

}  // namespace

bool refresh_snapshot_if_changed(AppState& app) {
    const auto root = repository_root(app.workspace);
    if (!root) return false;
    return apply_reload(app, PendingReload::run(*root, app.shown_signature), true);
}

void reload_on_return(AppState& app) {
    const auto root = repository_root(app.workspace);
    if (!root) return;
    if (app.pending_reload) {
        app.pending_reload->check_again = true;
        return;
    }
    app.pending_reload = PendingReload::start(*root, app.shown_signature, app.snapshot_generation);
    if (!app.pending_reload) {
        refresh_snapshot_if_changed(app);
        return;
    }
    if (const auto path = selected_change_path(app)) app.pending_reload->selection.emplace(*app.selected_area, *path);
    app.pending_reload->confirmation = app.pending_confirmation;
}

bool poll_reload(AppState& app) {
    if (!app.pending_reload || !app.pending_reload->ready()) return false;
    PendingReload pending = std::move(*app.pending_reload);
    app.pending_reload.reset();
    // What presses chose on the picture while the check ran.
    std::optional<std::pair<ChangeArea, std::string>> chosen;
    if (const auto path = selected_change_path(app)) chosen.emplace(*app.selected_area, *path);
    const bool chose_meanwhile = chosen && chosen != pending.selection;
    const bool armed_meanwhile = !app.pending_confirmation.is_none() && app.pending_confirmation != pending.confirmation;
    const bool installed = apply_reload(app, pending.take(), pending.generation == app.snapshot_generation);
    if (installed && (chose_meanwhile || armed_meanwhile)) {
        // The selection stays on the file pressed where the new lists still hold it; a press
        // whose effect the reload undid all the same (its confirmation, which a reload always
        // cancels, or a file gone) is said to have done nothing.
        bool kept = false;
        if (chosen) {
            const auto& list = change_list(app.snapshot, chosen->first);
            const auto found = std::find_if(list.begin(), list.end(),
                                            [&](const ChangeEntry& e) { return e.path == chosen->second; });
            kept = found != list.end();
            if (kept) select_change(app, chosen->first, static_cast<std::uint64_t>(found - list.begin()));
        }
        if (armed_meanwhile || !kept)
            show_failure(app, ErrorChain::message(std::string(view_changed_text)), FailureOrigin::Local);
    }
    if (pending.check_again) reload_on_return(app);
    return installed;
}

bool reload_pending(const AppState& app) { return app.pending_reload.has_value(); }

void refresh_snapshot(AppState& app) {
    const auto root = repository_root(app.workspace);
    if (!root) return;
    auto loaded = load_signed_snapshot(*root);
    if (!loaded) {
        if (!is_missing_repository(loaded.error())) show_unreadable_repository(app, *root, std::move(loaded.error()));
        return;
    }
    install_snapshot(app, std::move(loaded->loaded), std::move(loaded->signature));
}

}  // namespace tarvel
