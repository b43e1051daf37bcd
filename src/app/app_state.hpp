#pragma once
// The whole state of one window as plain data: the repository picture, the selection and screen,
// the status line's message and the remote job, and the rule by which the picture is reloaded.
// What the window paints and the inputs it owns live with the root widget (ui/tarvel_app.hpp).

#include "app/snapshot_reload.hpp"
#include "app/view_settings.hpp"
#include "app/window_state.hpp"
#include "app/workspace.hpp"
#include "git/history_lanes.hpp"
#include "git/repo_snapshot.hpp"
#include "git/snapshot_loader.hpp"
#include "transport/remote_job.hpp"

#include <vesk_actions/action_host.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct AppState {
    // Owning fields first, in the order the state lists them (C++ releases them last to first).
    RepoSnapshot snapshot;
    DiffMap diff_map;
    HistoryGraph history_graph;
    vesk_actions::action_host::ActionHost action_host;
    // Where operations go: the open repository, the demonstration data, or none.
    Workspace workspace = DemonstrationData{};
    std::optional<std::string> status_message;
    // The failure the status message tells of, whole: the line shows a part, the window the rest.
    std::optional<ErrorChain> status_failure;
    // A refusal made while a remote operation ran: shown beside the running text, and kept when that
    // operation succeeds, so the press the user made is not lost from sight.
    bool status_outlives_remote_job = false;
    std::optional<RemoteJob> remote_job;  // present and waiting: busy
    // Token jobs whose outcome arrived but that the SDK has not polled for yet, set aside when a
    // new job started.
    std::vector<RemoteJob> unclaimed_remote_results;
    PendingConfirmation pending_confirmation;

    std::optional<ChangeArea> selected_area;  // none while every change list is empty
    std::uint64_t selected_index = 0;
    double changes_scroll = 0, diff_scroll = 0, history_scroll = 0, detail_scroll = 0;
    std::uint64_t history_selection = 0;
    ViewSettings view_settings;
    bool settings_written = false;
    bool keep_state_settings = false;  // the first frame writes the settings without reading them
    Screen screen = Screen::Changes;
    InputFocus input_focus = InputFocus::None;
    // A commit made by Enter took the focus from the message box while the user may still be
    // typing: the keys that follow are not screen keys until the user leaves the box.
    bool typing_after_commit = false;
    // Counts the snapshots installed: what the window recorded while painting an earlier one
    // points at rows that may have moved or gone.
    std::uint64_t snapshot_generation = 0;
    // The signature taken before the snapshot shown was loaded; absent when none was taken.
    std::optional<RepositorySignature> shown_signature;
    // The check of a return to the window, running beside it.
    std::optional<PendingReload> pending_reload;
    ReloadCounts reload_counts;
};

// The constructor every other way of building goes through; it shows the demonstration data until
// the caller names a repository in `workspace`. The lanes are assigned here.
AppState build_app_state(RepoSnapshot snapshot, DiffMap diff_map);
// The same for a load, with the lanes the loader assigned.
AppState build_app_state(LoadedSnapshot loaded);
// No repository: the "No repository open" card.
AppState empty_app_state();
// From the environment: the demonstration data, or the repository at or above TARVEL_REPO or the
// current directory, or no repository.
AppState default_app_state();
// Puts a loaded picture of the repository in place of the one shown, by the rules of every reload:
// the first non-empty change list is selected and its diff shown from the top, the history row
// stays selected while it exists, and a pending confirmation is dropped.
// `signature`: the one taken before the load, when one was.
void install_snapshot(AppState& app, LoadedSnapshot loaded,
                      std::optional<RepositorySignature> signature = std::nullopt);
// Loads the open repository again and installs it; for the demonstration data, without a
// repository, or when it no longer opens, nothing changes.
void refresh_snapshot(AppState& app);
// The same for a picture that may be unchanged, as when the user comes back to the window: only
// a repository that changed is installed, so an unchanged one keeps the selection, the scrolls
// and a pending confirmation; and only when its signature differs from the one shown is it loaded
// at all. True when it installed.
bool refresh_snapshot_if_changed(AppState& app);
// The same beside the window: the check (and the load, where one is needed) runs on a thread of
// its own, and `poll_reload` puts its result in place. Without a thread to run on, it runs now.
void reload_on_return(AppState& app);
// Puts the result of a finished return check in place, unless a reload installed since made it
// old; true when it installed a snapshot.
bool poll_reload(AppState& app);
bool reload_pending(const AppState& app);
std::optional<ChangeArea> first_nonempty_area(const RepoSnapshot& snapshot);

// Set, not empty and not "0".
bool environment_flag(const char* name);

// The list of `area` in the snapshot.
const std::vector<ChangeEntry>& change_list(const RepoSnapshot& snapshot, ChangeArea area);
std::vector<ChangeEntry>& change_list(RepoSnapshot& snapshot, ChangeArea area);

}  // namespace tarvel
