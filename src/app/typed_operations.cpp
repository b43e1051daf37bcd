/*
 * Carries out a typed operation against the application state, after checking that the caller's
 * kind byte matches the kind of request the JSON holds. `execute_operation` runs its checks in
 * order: the action id, the busy guard while a remote operation runs, an unreadable repository,
 * JSON parsing and the kind match. It then hands the request to either the repository visitor or
 * the navigation visitor. `dispatch_operation_action` is the entry point that can also start
 * fetch, pull and push asynchronously with a completion token and answer "pending". For every
 * other request it delegates back to `execute_operation`, which parses the JSON a second time. All
 * requests are resolved against `app.snapshot` as it stands when they arrive.
 */
#include "app/typed_operations.hpp"

#include "app/action_registration.hpp"
#include "app/command_runner.hpp"
#include "app/controller.hpp"
#include "app/remote_operations.hpp"
#include "app/typed_args.hpp"
#include "git/local_ops.hpp"
#include "git/stash_ops.hpp"
#include "git/text.hpp"

#include <optional>
#include <utility>

namespace tarvel {

namespace {

using Op = TarvelOperation;

// Returned when the kind byte and the parsed alternative disagree, and as the fallback branch in
// both visitors.
constexpr std::string_view kind_mismatch = "operation kind does not match Git operation";

OperationOutcome refused(std::string_view text) { return OperationOutcome::failed(std::string(text)); }

// The operation's own outcome, not whatever an earlier failure left in the status line.
template <class Value>
OperationOutcome outcome_of(const std::expected<Value, ErrorChain>& outcome) {
    // A success of any value type becomes `handled`. An error chain is rendered as a local failure
    // message.
    if (outcome) return OperationOutcome::handled();
    return OperationOutcome::failed(failure_text(outcome.error(), FailureOrigin::Local));
}

// These five alternatives only move screens or selections. Any alternative not listed here counts
// as a repository request.
bool is_navigation(const Op& op) {
    return std::holds_alternative<Op::ShowChanges>(op.value) || std::holds_alternative<Op::ShowHistory>(op.value) ||
           std::holds_alternative<Op::ShowBranches>(op.value) || std::holds_alternative<Op::OpenChange>(op.value) ||
           std::holds_alternative<Op::OpenCommit>(op.value);
}

// Holds an area and a position in that area's change list, which is the pair the staging and
// discard helpers take.
struct FoundEntry {
    ChangeArea area;
    std::uint64_t index;
};

// A linear scan that returns the first entry whose path matches exactly. The index is valid only
// for this snapshot, and an empty list yields nothing.
std::optional<FoundEntry> find_in(const RepoSnapshot& snapshot, ChangeArea area, std::string_view path) {
    const auto& list = change_list(snapshot, area);
    for (std::uint64_t i = 0; i < list.size(); ++i)
        if (list[i].path == path) return FoundEntry{area, i};
    return std::nullopt;
}

// The unstaged list first, then the untracked one.
std::optional<FoundEntry> find_worktree_entry(const RepoSnapshot& snapshot, std::string_view path) {
    if (auto found = find_in(snapshot, ChangeArea::Unstaged, path)) return found;
    return find_in(snapshot, ChangeArea::Untracked, path);
}

// The area that was found, either Unstaged or Untracked, is passed on, so an untracked file is
// staged through the same toggle.
OperationOutcome stage_file_request(AppState& app, const Op::StageFile& op) {
    const auto found = find_worktree_entry(app.snapshot, op.path);
    if (!found) return refused("file is no longer unstaged");
    return outcome_of(toggle_file_stage(app, found->area, found->index));
}

OperationOutcome unstage_file_request(AppState& app, const Op::UnstageFile& op) {
    // Only the staged list is searched, so a path that is merely unstaged is refused rather than
    // toggled the wrong way.
    const auto found = find_in(app.snapshot, ChangeArea::Staged, op.path);
    if (!found) return refused("file is no longer staged");
    return outcome_of(toggle_file_stage(app, ChangeArea::Staged, found->index));
}

OperationOutcome discard_file_request(AppState& app, const Op::DiscardFile& op) {
    // The file is looked up before the repository is checked. In the demonstration repository, an
    // unknown path is therefore refused as having no changes rather than as unavailable.
    const auto found = find_worktree_entry(app.snapshot, op.path);
    if (!found) return refused("file has no worktree changes");
    if (!repository_root(app.workspace)) return refused("discard is unavailable in the demonstration repository");
    // The request is the confirmation: no second click is asked for.
    return outcome_of(discard_selected_file(app, found->area, found->index));
}

OperationOutcome commit_request(AppState& app, const Op::Commit& op) {
    // The staged check comes first, so an empty message with nothing staged reports the missing
    // staged changes.
    if (app.snapshot.staged.empty()) return refused("there are no staged changes to commit");
    // The same trimming as the commit button's, so a message it would pass over is refused here.
    if (trim_unicode_space(op.message).empty()) return refused("commit message cannot be empty");
    return outcome_of(commit(app, op.message));
}

OperationOutcome create_branch_request(AppState& app, const Op::CreateBranch& op) {
    // The trimmed name is used only for this test. The name exactly as given is what
    // `create_branch` receives.
    if (trim_unicode_space(op.name).empty()) return refused("branch name cannot be empty");
    if (!repository_root(app.workspace)) return refused("branch creation requires a real repository");
    return outcome_of(create_branch(app, op.name));
}

OperationOutcome save_stash_request(AppState& app, const Op::SaveStash& op) {
    const auto root = repository_root(app.workspace);
    if (!root) return refused("stashing requires a real repository");
    // `save_stash` is called with the repository root directly, so the refresh and status clearing
    // below are done here.
    auto saved = save_stash(*root, op.message);
    if (!saved) {
        if (saved.error().stale()) refresh_snapshot(app);  // the stash exists: show what is left
        return outcome_of(saved);
    }
    // This clears any earlier failure text before the refreshed snapshot shows the new stash.
    clear_status(app);
    refresh_snapshot(app);
    return OperationOutcome::handled();
}

// The request names a number; what is applied is the stash the list shows at that number, so a
// stash pushed or dropped by another program since is not applied in its place.
OperationOutcome apply_stash_request(AppState& app, const Op::ApplyStash& op) {
    // If no listed stash has the requested number, `shown` stays empty and is passed on as empty.
    // If several stashes share the number, the last one wins.
    std::string shown;
    for (const StashRecord& stash : app.snapshot.stashes)
        if (stash.index == op.index) shown = stash.id;
    return outcome_of(run_branch_panel_target(app, BranchPanelTarget::ApplyStash{op.index, std::move(shown)}));
}

// Navigation alternatives fall to the last branch and are refused. Fetch, pull and push are
// refused because they need the completion token that only `dispatch_operation_action` has.
OperationOutcome run_repository_operation(AppState& app, const Op& op) {
    return std::visit(
        [&](const auto& o) -> OperationOutcome {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::StageAll>) return outcome_of(stage_all(app));
            else if constexpr (std::is_same_v<T, Op::UnstageAll>) return outcome_of(unstage_all(app));
            else if constexpr (std::is_same_v<T, Op::StageFile>) return stage_file_request(app, o);
            else if constexpr (std::is_same_v<T, Op::UnstageFile>) return unstage_file_request(app, o);
            else if constexpr (std::is_same_v<T, Op::DiscardFile>) return discard_file_request(app, o);
            else if constexpr (std::is_same_v<T, Op::Commit>) return commit_request(app, o);
            else if constexpr (std::is_same_v<T, Op::CreateBranch>) return create_branch_request(app, o);
            else if constexpr (std::is_same_v<T, Op::CheckoutBranch>)
                return outcome_of(run_branch_panel_target(app, BranchPanelTarget::Checkout{o.name}));
            else if constexpr (std::is_same_v<T, Op::DeleteBranch>)
                return outcome_of(run_branch_panel_target(app, BranchPanelTarget::Delete{o.name}));
            else if constexpr (std::is_same_v<T, Op::ApplyStash>) return apply_stash_request(app, o);
            else if constexpr (std::is_same_v<T, Op::SaveStash>) return save_stash_request(app, o);
            else if constexpr (std::is_same_v<T, Op::Fetch> || std::is_same_v<T, Op::Pull> ||
                               std::is_same_v<T, Op::Push>)
                return refused("remote operations require lifecycle-aware action dispatch");
            else return refused(kind_mismatch);
        },
        op.value);
}

OperationOutcome open_change(AppState& app, const Op::OpenChange& op) {
    // An area name that cannot be parsed is refused before any lookup. The screen is switched
    // before the selection is made, so the selection lands on the Changes screen.
    const auto area = change_area_from_text(op.area);
    if (!area) return refused("unknown change area");
    const auto found = find_in(app.snapshot, *area, op.path);
    if (!found) return refused("changed file no longer exists");
    show_screen(app, Screen::Changes);
    select_change(app, found->area, found->index);
    return OperationOutcome::handled();
}

OperationOutcome open_commit(AppState& app, const Op::OpenCommit& op) {
    const auto& history = app.snapshot.history;
    // Only commits in the loaded history can be opened. On a match, the row is selected and the
    // detail scroll is reset to 0, so the detail view starts at the top.
    for (std::uint64_t row = 0; row < history.size(); ++row) {
        if (history[row].id != op.id) continue;
        show_screen(app, Screen::History);
        app.history_selection = row;
        app.detail_scroll = 0;
        return OperationOutcome::handled();
    }
    return refused("commit is outside the current history window");
}

OperationOutcome run_navigation_operation(AppState& app, const Op& op) {
    return std::visit(
        [&](const auto& o) -> OperationOutcome {
            using T = std::decay_t<decltype(o)>;
            // The three `Show` branches return nothing themselves and reach the shared `handled`
            // below. The `Open` branches return their own outcome, which may be a refusal.
            if constexpr (std::is_same_v<T, Op::ShowChanges>) show_screen(app, Screen::Changes);
            else if constexpr (std::is_same_v<T, Op::ShowHistory>) show_screen(app, Screen::History);
            else if constexpr (std::is_same_v<T, Op::ShowBranches>) show_screen(app, Screen::Branches);
            else if constexpr (std::is_same_v<T, Op::OpenChange>) return open_change(app, o);
            else if constexpr (std::is_same_v<T, Op::OpenCommit>) return open_commit(app, o);
            else return refused(kind_mismatch);
            return OperationOutcome::handled();
        },
        op.value);
}

// Yields a value only for the three remote alternatives. `dispatch_operation_action` uses it to
// choose the asynchronous path.
std::optional<RemoteKind> remote_kind_of(const Op& op) {
    if (std::holds_alternative<Op::Fetch>(op.value)) return RemoteKind::Fetch;
    if (std::holds_alternative<Op::Pull>(op.value)) return RemoteKind::Pull;
    if (std::holds_alternative<Op::Push>(op.value)) return RemoteKind::Push;
    return std::nullopt;
}

// This takes `op` by non-const reference and moves the remote name out, leaving that field empty
// afterwards. It is called only after the last other use of the operation.
std::string remote_name_of(Op& op) {
    return std::visit(
        [](auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Op::Fetch> || std::is_same_v<T, Op::Pull> || std::is_same_v<T, Op::Push>)
                return std::move(o.remote);
            else return {};
        },
        op.value);
}

}  // namespace

// This handler answers to a single action id.
std::vector<std::string> typed_operation_ids() { return {std::string(tarvel_operation_name)}; }

bool is_other_action(std::string_view id) { return id != tarvel_operation_name; }

OperationOutcome execute_operation(AppState& app, std::uint8_t kind, std::string_view id, std::string_view json) {
    if (is_other_action(id)) return OperationOutcome::not_handled();
    // Before the JSON is read: while a remote operation runs, nothing that changes the repository starts.
    if (kind == kind_repository && refuse_while_remote_busy(app)) return outcome_of(ControlOutcome(busy_refusal()));
    // A repository that could not be read answers every change asked of it with why.
    if (const auto* none = std::get_if<NoRepository>(&app.workspace); none && none->refusal && kind == kind_repository)
        return outcome_of(ControlOutcome(std::unexpected(*none->refusal)));
    auto op = operation_from_json(json);
    if (!op) return OperationOutcome::failed(std::move(op.error()));
    // This check comes after parsing, so malformed JSON with kind 0 reports the parse error
    // instead.
    if (kind == 0) return refused(kind_mismatch);
    if (kind == kind_repository) {
        if (is_navigation(*op)) return refused(kind_mismatch);
        return run_repository_operation(app, *op);
    }
    // Any kind other than 0 and `kind_repository` is treated as navigation, so a repository
    // request sent with such a kind is refused here.
    if (!is_navigation(*op)) return refused(kind_mismatch);
    return run_navigation_operation(app, *op);
}

DispatchOutcome dispatch_operation_action(AppState& app, const CompletionToken& token, std::uint8_t kind,
                                          std::string_view id, std::string_view json) {
    if (is_other_action(id)) return DispatchOutcome::not_handled();
    auto op = operation_from_json(json);
    if (!op) return DispatchOutcome::failed(std::move(op.error()));
    const auto remote = remote_kind_of(*op);
    // Unlike in `execute_operation`, this check follows parsing, so malformed JSON reports the
    // parse error first.
    if (const auto* none = std::get_if<NoRepository>(&app.workspace); none && none->refusal && kind == kind_repository)
        return DispatchOutcome::failed(failure_text(*none->refusal, FailureOrigin::Local));
    // A remote request sent with a navigation kind skips this branch and is refused as a mismatch
    // inside `execute_operation`.
    if (kind == kind_repository && remote) {
        if (auto started = start_remote_operation(app, *remote, remote_name_of(*op), token); !started)
            return DispatchOutcome::failed(failure_text(started.error(), FailureOrigin::Local));
        // The final result of the remote operation is delivered later through `token`, not through
        // this return value.
        return DispatchOutcome::pending();
    }
    return DispatchOutcome::from(execute_operation(app, kind, id, json));
}

}  // namespace tarvel
