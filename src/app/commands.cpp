/*
 * Runs each repository-changing command as one unit: run_guarded asks the busy guard first, then
 * route picks between the branch that has a repository path and the demonstration branch, which
 * edits the in-memory snapshot. A Git operation's result goes through set_status_from_result,
 * which clears or fills the status line and reloads the snapshot, so every entry path is copied
 * into a string before that call. Hunk and discard commands also pass the identity of what is on
 * screen, so the Git side can match the hunk or file that was shown.
 */
#include "app/commands.hpp"

#include "app/confirmation.hpp"
#include "app/demo_commands.hpp"
#include "app/remote_operations.hpp"
#include "app/selection.hpp"
#include "app/view_commands.hpp"
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"
#include "git/text.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvel {

namespace {

using GitOutcome = std::expected<void, ErrorChain>;

// An empty optional equals neither area, so no selection counts as not in the work tree.
bool is_worktree_area(std::optional<ChangeArea> area) {
    return area == ChangeArea::Unstaged || area == ChangeArea::Untracked;
}

// Turns a branch-panel target into one Git call; any alternative other than Checkout, Delete or
// ApplyStash reports success without acting.
GitOutcome run_branch_target(const std::filesystem::path& repo, const BranchPanelTarget& target) {
    return std::visit(
        [&](const auto& t) -> GitOutcome {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, BranchPanelTarget::Checkout>) return checkout_branch(repo, t.name);
            else if constexpr (std::is_same_v<T, BranchPanelTarget::Delete>) return delete_branch(repo, t.name);
            else if constexpr (std::is_same_v<T, BranchPanelTarget::ApplyStash>) return apply_stash(repo, t.index, t.id);
            else return {};  // remote buttons go through press_remote_button
        },
        target.value);
}

// After a commit the history shows the new row at the top.
void show_new_commit(AppState& app) {
    focus_text_input(app, InputFocus::None);
    show_screen(app, Screen::History);
    // Row 0 is the newest commit, so selection and scroll both go to the top.
    app.history_selection = 0;
    app.history_scroll = 0;
}

// Another repository in place of the one shown: nothing of the previous one's positions applies.
void take_loaded_repository(AppState& app, const std::string& text, SignedSnapshot loaded) {
    // The typed text may name a folder below the root; when no root is discovered, the text itself
    // is kept as the path.
    app.workspace = RepositoryAt{discover_repository_root(text).value_or(std::filesystem::path(text))};
    install_snapshot(app, std::move(loaded.loaded), std::move(loaded.signature));
    select_first_change(app);
    app.history_selection = 0;
    // Chained assignment: all four scroll positions become 0.
    app.changes_scroll = app.diff_scroll = app.history_scroll = app.detail_scroll = 0;
    clear_status(app);
    focus_text_input(app, InputFocus::None);
    app.screen = Screen::Changes;
}

// Why `text` names no repository the window can show: the format refusal as it is, else what
// opening it said, under the line the status shows.
ErrorChain unopened_repository(const std::string& text) {
    // A refusal of the text's form wins over anything opening it would say.
    if (auto refused = unreadable_repository(text)) return ErrorChain::message(std::move(*refused));
    auto opened = open_repository(std::filesystem::path(text));
    // Loading failed even though opening succeeded: a generic cause stands in; otherwise the
    // opener's own error is the cause. For "/tmp/x" the chain reads "No git repository at /tmp/x"
    // over that cause.
    ErrorChain cause = opened ? ErrorChain::message("the repository could not be read") : std::move(opened.error());
    return std::move(cause).with_context(fmt::format("No git repository at {}", text));
}

}  // namespace

// An index past the end of its list is a silent success. Example: a Staged Modified entry is
// unstaged, a Staged Conflicted entry is staged, and any Unstaged or Untracked entry is staged.
ControlOutcome toggle_file_stage(AppState& app, ChangeArea area, std::uint64_t index) {
    return run_guarded(app, [&]() -> ControlOutcome {
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> ControlOutcome {
                const ChangeEntry* entry = change_entry_at(app.snapshot, area, index);
                if (!entry) return {};
                // A conflicted entry sits among the staged changes; its button marks it resolved.
                const bool stage = area != ChangeArea::Staged || entry->kind == ChangeKind::Conflicted;
                const std::string path = entry->path;
                return set_status_from_result(app, stage ? stage_path(repo, path) : unstage_path(repo, path));
            },
            [&]() -> ControlOutcome {
                move_demo_change(app, area, index);
                return {};
            });
    });
}

// Stages every unstaged and untracked path in one Git call, or moves them in memory.
ControlOutcome stage_all(AppState& app) {
    return run_guarded(app, [&]() -> ControlOutcome {
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) { return set_status_from_result(app, stage_all_paths(repo)); },
            [&]() -> ControlOutcome {
                stage_all_in_memory(app);
                return {};
            });
    });
}

// Unstaging all resets the index to HEAD in one call.
ControlOutcome unstage_all(AppState& app) {
    return run_guarded(app, [&]() -> ControlOutcome {
        return route(
            app.workspace, [&](const std::filesystem::path& repo) { return set_status_from_result(app, reset_index(repo)); },
            [&]() -> ControlOutcome {
                unstage_all_in_memory(app);
                return {};
            });
    });
}

// Without a selected area nothing happens in either mode.
ControlOutcome toggle_selected_hunk(AppState& app, std::uint64_t hunk) {
    return run_guarded(app, [&]() -> ControlOutcome {
        if (!app.selected_area) return {};
        const ChangeArea area = *app.selected_area;
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> ControlOutcome {
                const auto path = selected_change_path(app);
                const auto shown = shown_hunk_identity(app, hunk);
                if (!path || !shown) return {};  // no such hunk is painted for this selection
                // The selected area decides the direction: a staged hunk is unstaged, any other is
                // staged.
                if (area == ChangeArea::Staged) return set_status_from_result(app, unstage_hunk(repo, *path, hunk, *shown));
                return set_status_from_result(app, stage_hunk(repo, *path, hunk, *shown));
            },
            // The demonstration data has no hunks of its own: the whole file moves.
            [&]() -> ControlOutcome {
                move_demo_change(app, area, app.selected_index);
                return {};
            });
    });
}

// The pending confirmation is cancelled before anything else, even when the command then does
// nothing.
ControlOutcome discard_selected_file(AppState& app, ChangeArea area, std::uint64_t index,
                                     std::optional<std::string> content) {
    return run_guarded(app, [&]() -> ControlOutcome {
        cancel_confirmation(app);
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> ControlOutcome {
                const ChangeEntry* entry = change_entry_at(app.snapshot, area, index);
                if (!entry) return {};
                const std::string path = entry->path;
                // Bound to the diff on screen: an edit made since, in another program, is not thrown away unseen.
                const auto shown = app.diff_map.find(DiffKey{path, false});
                const std::uint64_t identity =
                    file_identity(shown == app.diff_map.end() ? FileDiff{} : shown->second);
                return set_status_from_result(app, discard_path(repo, path, ShownFile{identity, std::move(content)}));
            },
            []() -> ControlOutcome { return {}; });
    });
}

// Only Unstaged or Untracked hunks can be discarded; a staged selection is a silent success.
ControlOutcome discard_selected_hunk(AppState& app, std::uint64_t hunk) {
    return run_guarded(app, [&]() -> ControlOutcome {
        cancel_confirmation(app);
        if (!is_worktree_area(app.selected_area)) return {};
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> ControlOutcome {
                const auto path = selected_change_path(app);
                const auto shown = shown_hunk_identity(app, hunk);
                if (!path || !shown) return {};
                return set_status_from_result(app, discard_hunk_in_worktree(repo, *path, hunk, *shown));
            },
            []() -> ControlOutcome { return {}; });
    });
}

// Remote targets reach run_branch_target and come back as success without acting.
ControlOutcome run_branch_panel_target(AppState& app, BranchPanelTarget target) {
    return run_guarded(app, [&]() -> ControlOutcome {
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) {
                return set_status_from_result(app, run_branch_target(repo, std::move(target)));
            },
            []() -> ControlOutcome { return {}; });
    });
}

// The blank check trims, but the message goes to Git as it was typed.
AppliedOutcome commit(AppState& app, std::string_view message) {
    return run_guarded(app, [&]() -> AppliedOutcome {
        if (app.snapshot.staged.empty() || trim_unicode_space(message).empty()) return false;
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> AppliedOutcome {
                auto committed = commit_index(repo, message);
                const auto outcome = set_status_from_result(
                    app, committed ? GitOutcome{} : std::unexpected(std::move(committed.error())));
                // A failed commit stays on the Changes screen; only success moves to History.
                if (!outcome) return std::unexpected(outcome.error());
                show_new_commit(app);
                return true;
            },
            [&]() -> AppliedOutcome {
                commit_in_memory(app, std::string(message));
                return true;
            });
    });
}

// An empty or all-space name is the silent refusal, reported as false.
AppliedOutcome create_branch(AppState& app, std::string_view name) {
    return run_guarded(app, [&]() -> AppliedOutcome {
        const std::string trimmed(trim_unicode_space(name));
        if (trimmed.empty()) return false;
        return route(
            app.workspace,
            [&](const std::filesystem::path& repo) -> AppliedOutcome {
                // The trimmed name is what Git receives.
                const auto outcome = set_status_from_result(app, create_branch(repo, trimmed));
                if (!outcome) return std::unexpected(outcome.error());
                focus_text_input(app, InputFocus::None);
                return true;
            },
            []() -> AppliedOutcome { return false; });
    });
}

// A blank path is a silent success that leaves the shown repository as it is.
ControlOutcome open_repository(AppState& app, std::string_view path) {
    return run_guarded(app, [&]() -> ControlOutcome {
        const std::string text(trim_unicode_space(path));
        if (text.empty()) return {};
        auto loaded = load_signed_snapshot(text);
        if (!loaded) {
            ErrorChain failure = unopened_repository(text);
            // The chain is copied into the status and then moved into the returned error.
            show_failure(app, failure, FailureOrigin::Local);
            return std::unexpected(std::move(failure));
        }
        take_loaded_repository(app, text, std::move(*loaded));
        return {};
    });
}

// Not wrapped in run_guarded: start_remote_operation reports its own refusal, including the busy
// case.
void press_remote_button(AppState& app, RemoteKind kind) {
    route(
        app.workspace,
        [&](const std::filesystem::path&) {
            if (auto started = start_remote_operation(app, kind, std::nullopt, std::nullopt); !started) {
                // Read only when the start failed; a refusal given while another remote operation
                // runs is marked to outlive it, as refuse_while_remote_busy does.
                const bool busy = remote_operation_running(app);
                show_failure(app, std::move(started.error()), FailureOrigin::Local);
                app.status_outlives_remote_job = busy;
            }
        },
        [&] { press_remote_in_memory(app, kind); });
}

}  // namespace tarvel
