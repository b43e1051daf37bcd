/*
 * Turns pointer presses into screen changes, selections and commands, and carries out the
 * repository commands for a TarvelApp. A press is hit-tested in order: navigation toggle,
 * narrow-layout flap, tabs, layout and syntax toggles, then the current screen's zones. Each
 * command first asks refuse_while_remote_busy, then either runs one Git operation on repo_path and
 * reports through set_status_from_result, or, without repo_path, edits the snapshot in memory. The
 * selection is an area plus an index into that area's list, resolved on demand to a path, a diff
 * and a hunk identity; discards need two presses on the same target, and most navigation cancels
 * the armed one.
 */
#include "app/controller.hpp"

#include "app/action_registration.hpp"
#include "app/command_runner.hpp"
#include "app/remote_operations.hpp"
#include "app/narrow_layout.hpp"
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include <fmt/format.h>

#include <chrono>

namespace tarvel {

namespace {

using vesk_ui::widgets::FlapTarget;

// The error is the text refuse_while_remote_busy has just put in status_message, so it must be
// called right after that guard; with no message it is empty.
ControlOutcome busy_refusal(const TarvelApp& app) {
    return std::unexpected(app.status_message.value_or(std::string()));
}

bool is_worktree_area(std::optional<ChangeArea> area) {
    return area == ChangeArea::Unstaged || area == ChangeArea::Untracked;
}

// Bounds-checked: an index past the end gives null. The pointer lasts only until that list
// changes.
const ChangeEntry* entry_at(const RepoSnapshot& snapshot, ChangeArea area, std::uint64_t index) {
    const auto& list = change_list(snapshot, area);
    return index < list.size() ? &list[index] : nullptr;
}

// The second click of "Discard file" acts only on the file the first click was about.
bool confirms_selected_file(const TarvelApp& app) {
    const auto path = selected_change_path(app);
    return app.selected_area && path && app.pending_confirmation.confirms_file(*app.selected_area, *path);
}

// And that of a hunk's Discard only on the same hunk of the same file, unchanged since.
bool confirms_selected_hunk(const TarvelApp& app, std::uint64_t hunk) {
    const auto path = selected_change_path(app);
    const auto shown = shown_hunk_identity(app, hunk);
    return app.selected_area && path && shown &&
           app.pending_confirmation.confirms_hunk(*app.selected_area, *path, hunk, *shown);
}

// With nothing selected it arms for the Unstaged area and an empty path, which no later
// selection's path matches.
void arm_file_confirmation(TarvelApp& app) {
    app.pending_confirmation = PendingConfirmation::discard_file(app.selected_area.value_or(ChangeArea::Unstaged),
                                                                 selected_change_path(app).value_or(std::string()));
}

// Missing pieces fall back to defaults, so an armed hunk without a real selection or identity is
// only confirmed by one that matches those defaults.
void arm_hunk_confirmation(TarvelApp& app, std::uint64_t hunk) {
    app.pending_confirmation = PendingConfirmation::discard_hunk(
        app.selected_area.value_or(ChangeArea::Unstaged), selected_change_path(app).value_or(std::string()), hunk,
        shown_hunk_identity(app, hunk).value_or(HunkIdentity{}));
}

void cancel_confirmation(TarvelApp& app) { app.pending_confirmation = PendingConfirmation::none(); }

void dispatch_view_action(TarvelApp& app, app_state::StateDocument& document, const TarvelAction& action) {
    // The host logs a failure; the next frame update shows the document's value again.
    (void)app.action_host.dispatch_with_context(document, tarvel_action_name, action,
                                                typed_action_context(tarvel_app_id, tarvel_source_name, action));
}

// Results are dropped: a failure or busy refusal has already been written to status_message.
void run_change_target(TarvelApp& app, const ChangeListTarget& target) {
    switch (target.kind) {
    case ChangeTargetKind::SelectRow: select_change(app, target.area, target.index); break;
    case ChangeTargetKind::ToggleFile: (void)toggle_file_stage(app, target.area, target.index); break;
    case ChangeTargetKind::StageAllLink: (void)stage_all(app); break;
    case ChangeTargetKind::UnstageAllLink: (void)unstage_all(app); break;
    case ChangeTargetKind::CommitButton: (void)commit_from_input(app); break;
    case ChangeTargetKind::FocusMessage: focus_text_input(app, InputFocus::CommitMessage); break;
    }
}

// With a repository, start_remote_operation returns a refusal text when it does not start, and
// that text becomes the status.
void press_remote_button(TarvelApp& app, RemoteKind kind) {
    if (app.repo_path) {
        if (auto refused = start_remote_operation(app, kind, std::nullopt, std::nullopt)) app.status_message = *refused;
        return;
    }
    // Without one, only the first HEAD branch changes: Push zeroes ahead, Pull zeroes behind, any
    // other kind leaves both counts.
    for (BranchRecord& branch : app.snapshot.branches) {
        if (!branch.is_head) continue;
        if (kind == RemoteKind::Push) branch.ahead = 0;
        else if (kind == RemoteKind::Pull) branch.behind = 0;
        return;
    }
}

// The create button comes first; remote targets go to press_remote_button because
// run_branch_panel_target does nothing for them.
void click_branches(TarvelApp& app, double x, double y) {
    if (rect_hit(app.branch_button_rect, x, y)) {
        (void)create_branch_from_input(app);
        return;
    }
    auto target = first_branch_hit(app.branch_zones, x, y);
    if (!target) return;
    if (const auto* remote = std::get_if<BranchPanelTarget::Remote>(&target->value)) {
        press_remote_button(app, remote->kind);
        return;
    }
    (void)run_branch_panel_target(app, std::move(*target));
}

// Text up to the first line feed, without a carriage return before it.
std::string first_line(std::string_view text) {
    const auto feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// Builds a commit from every staged entry and puts it at the top of the history; the body is
// everything after the first line feed, trimmed, and is left unset for a one-line message.
void commit_in_memory(TarvelApp& app, const std::string& text) {
    RepoSnapshot& snapshot = app.snapshot;
    CommitRecord commit;
    commit.files = std::exchange(snapshot.staged, {});
    commit.id = demo_commit_id(snapshot.history.size());
    commit.summary = first_line(text);
    const auto feed = text.find('\n');
    if (feed != std::string::npos)
        commit.body = std::string(trim_unicode_space(std::string_view(text).substr(feed + 1)));
    commit.author_name = snapshot.user_name;
    commit.author_email = snapshot.user_email;
    commit.relative_time = "just now";
    commit.time =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    commit.lane = 0;
    // The previous top becomes the parent and loses its HEAD label and current-branch label, so
    // each label sits on one row only.
    if (!snapshot.history.empty()) {
        commit.parents.push_back(snapshot.history.front().id);
        auto& refs = snapshot.history.front().refs;
        std::erase_if(
            refs, [&](const RefLabel& label) { return label.kind == RefKind::Head || label.name == snapshot.head; });
    }
    commit.refs = {{"HEAD", RefKind::Head}, {snapshot.head, RefKind::Branch}};
    snapshot.history.insert(snapshot.history.begin(), std::move(commit));
    // Lanes are recomputed for the whole history, and the graph width follows.
    app.history_graph = assign_history_lanes(snapshot.history);
    snapshot.graph_width = app.history_graph.width;
    app.commit_input.set_text({});
    focus_text_input(app, InputFocus::None);
    select_first_change(app);
}

}  // namespace

// Zero-padded to seven hex digits: 0 rows gives 2576, "0000a10"; 1 row gives 3079, "0000c07".
std::string demo_commit_id(std::size_t history_rows) {
    return fmt::format("{:07x}", static_cast<std::uint64_t>(history_rows) * 503 + 2576);
}

void handle_pointer(TarvelApp& app, app_state::StateDocument& document, double x, double y) {
    app.pointer = {x, y};
    // The toggle counts only when its rect has width; each press flips the flap's target state.
    if (app.nav_toggle_rect.x1 > app.nav_toggle_rect.x0 && point_in_rect(app.nav_toggle_rect, x, y)) {
        app.flap.explicit_target = is_flap_open(app) ? FlapTarget::Closed : FlapTarget::Open;
        return;
    }
    // While the narrow flap is open, header presses do nothing, presses right of the flap close
    // it, and the rest go to the list under it; on the Branches screen nothing further happens.
    if (is_narrow_layout(app) && is_flap_open(app)) {
        if (y < app.bounds_rect.y0 + app.header_height) return;
        if (x > app.bounds_rect.x0 + flap_width) {
            app.flap.explicit_target = FlapTarget::Closed;
            return;
        }
        // The flap covers the diff: its hunk and discard buttons are not what the user pressed.
        if (app.screen == Screen::Changes) click_change_list(app, x, y);
        else if (app.screen == Screen::History) click_history(app, x, y);
        return;
    }
    // Tabs, then layout switch, then syntax toggle take a press before the screen's own zones.
    for (const TabZone& tab : app.tab_zones) {
        if (point_in_rect(tab.rect, x, y)) {
            show_screen(app, tab.screen);
            return;
        }
    }
    if (point_in_rect(app.layout_switch_rect, x, y)) {
        toggle_diff_layout(app, document);
        return;
    }
    if (point_in_rect(app.syntax_toggle_rect, x, y)) {
        toggle_syntax_highlight(app, document);
        return;
    }
    switch (app.screen) {
    case Screen::Changes: click_changes(app, x, y); break;
    case Screen::History: click_history(app, x, y); break;
    case Screen::Branches: click_branches(app, x, y); break;
    }
}

void click_changes(TarvelApp& app, double x, double y) {
    // The second condition keeps an armed file confirmation when nothing is selected; any other
    // first press arms it.
    if (rect_hit(app.discard_file_rect, x, y)) {
        if (confirms_selected_file(app)) (void)discard_selected_file(app, *app.selected_area, app.selected_index);
        else if (app.pending_confirmation.kind != ConfirmationKind::DiscardFile || app.selected_area)
            arm_file_confirmation(app);
        return;
    }
    if (auto hunk = hit_hunk_button(app.hunk_zones, x, y)) {
        const auto [index, action] = *hunk;
        // Toggling a hunk cancels any armed discard; a hunk's Discard needs two presses on the
        // same unchanged hunk.
        if (action == HunkAction::Toggle) {
            cancel_confirmation(app);
            (void)toggle_selected_hunk(app, index);
            return;
        }
        if (confirms_selected_hunk(app, index)) (void)discard_selected_hunk(app, index);
        else arm_hunk_confirmation(app, index);
        return;
    }
    click_change_list(app, x, y);
}

// Every press in the change list cancels the armed discard, hit or miss.
void click_change_list(TarvelApp& app, double x, double y) {
    cancel_confirmation(app);
    if (auto target = first_change_hit(app.change_zones, x, y)) run_change_target(app, *target);
}

// Presses outside the list rect are ignored; the row chosen is the position of the hit rect.
void click_history(TarvelApp& app, double x, double y) {
    if (!point_in_rect(app.history_list_rect, x, y)) return;
    for (std::size_t row = 0; row < app.history_row_rects.size(); ++row) {
        if (point_in_rect(app.history_row_rects[row], x, y)) {
            app.history_selection = row;
            app.detail_scroll = 0;
            return;
        }
    }
}

// Changing screen also drops input focus and any armed discard, then updates the flap for the new
// screen.
void show_screen(TarvelApp& app, Screen screen) {
    app.screen = screen;
    focus_text_input(app, InputFocus::None);
    cancel_confirmation(app);
    sync_flap_layout(app);
}

// Any layout other than Split becomes Split, and Split becomes Unified; the choice is also written
// to the document as "split" or "unified".
void toggle_diff_layout(TarvelApp& app, app_state::StateDocument& document) {
    app.diff_scroll = 0;
    const bool split = app.view_settings.diff_layout != DiffLayout::Split;
    app.view_settings.diff_layout = split ? DiffLayout::Split : DiffLayout::Unified;
    dispatch_view_action(app, document, TarvelAction{TarvelAction::SetDiffLayout{split ? "split" : "unified"}});
}

void toggle_syntax_highlight(TarvelApp& app, app_state::StateDocument& document) {
    app.view_settings.syntax_highlight = !app.view_settings.syntax_highlight;
    dispatch_view_action(app, document,
                         TarvelAction{TarvelAction::SetSyntaxHighlight{app.view_settings.syntax_highlight}});
}

// At most one input is focused; None unfocuses all three.
void focus_text_input(TarvelApp& app, InputFocus which) {
    app.input_focus = which;
    app.commit_input.set_focused(which == InputFocus::CommitMessage);
    app.branch_input.set_focused(which == InputFocus::BranchName);
    app.path_input.set_focused(which == InputFocus::RepoPath);
}

// No bounds check: a stale index later resolves to no entry through entry_at.
void select_change(TarvelApp& app, ChangeArea area, std::uint64_t index) {
    app.selected_area = area;
    app.selected_index = index;
    app.diff_scroll = 0;
    cancel_confirmation(app);
}

// When every list is empty the selection becomes empty.
void select_first_change(TarvelApp& app) {
    app.selected_area = first_nonempty_area(app.snapshot);
    app.selected_index = 0;
    cancel_confirmation(app);
}

// Failure keeps only the outermost context and does not reload; success clears the status and
// reloads.
ControlOutcome set_status_from_result(TarvelApp& app, const std::expected<void, ErrorChain>& result) {
    if (result) {
        app.status_message.reset();
        refresh_snapshot(app);
        return {};
    }
    app.status_message = result.error().outermost_text();
    return std::unexpected(*app.status_message);
}

ControlOutcome toggle_file_stage(TarvelApp& app, ChangeArea area, std::uint64_t index) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    if (!app.repo_path) {
        move_demo_change(app, area, index);
        return {};
    }
    const ChangeEntry* entry = entry_at(app.snapshot, area, index);
    if (!entry) return {};
    // A conflicted entry sits among the staged changes; its button marks it resolved.
    const bool stage = area != ChangeArea::Staged || entry->kind == ChangeKind::Conflicted;
    const std::string path = entry->path;
    return set_status_from_result(app, stage ? stage_path(*app.repo_path, path) : unstage_path(*app.repo_path, path));
}

// Demonstration: unstaged entries are appended to Staged, then untracked ones as Added; the source
// lists are cleared after their entries are moved out.
ControlOutcome stage_all(TarvelApp& app) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    if (app.repo_path) return set_status_from_result(app, stage_all_paths(*app.repo_path));
    RepoSnapshot& snapshot = app.snapshot;
    for (ChangeEntry& entry : snapshot.unstaged) {
        entry.area = ChangeArea::Staged;
        snapshot.staged.push_back(std::move(entry));
    }
    for (ChangeEntry& entry : snapshot.untracked) {
        entry.area = ChangeArea::Staged;
        entry.kind = ChangeKind::Added;
        snapshot.staged.push_back(std::move(entry));
    }
    snapshot.unstaged.clear();
    snapshot.untracked.clear();
    select_first_change(app);
    return {};
}

// Entries keep their kind, so a file staged from Untracked comes back as an Added unstaged change.
ControlOutcome unstage_all(TarvelApp& app) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    if (app.repo_path) return set_status_from_result(app, reset_index(*app.repo_path));
    RepoSnapshot& snapshot = app.snapshot;
    for (ChangeEntry& entry : snapshot.staged) {
        entry.area = ChangeArea::Unstaged;
        snapshot.unstaged.push_back(std::move(entry));
    }
    snapshot.staged.clear();
    select_first_change(app);
    return {};
}

// Staged goes to Unstaged, Unstaged and Untracked go to Staged, with Untracked becoming Added; the
// selection resets even when the index is out of range and nothing moved.
void move_demo_change(TarvelApp& app, ChangeArea area, std::uint64_t index) {
    auto& from = change_list(app.snapshot, area);
    if (index < from.size()) {
        ChangeEntry entry = std::move(from[index]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(index));
        const ChangeArea to = area == ChangeArea::Staged ? ChangeArea::Unstaged : ChangeArea::Staged;
        entry.area = to;
        if (area == ChangeArea::Untracked) entry.kind = ChangeKind::Added;
        change_list(app.snapshot, to).push_back(std::move(entry));
    }
    select_first_change(app);
}

// Without a repository or a resolvable path the whole selected file moves, since there are no real
// hunks to move.
ControlOutcome toggle_selected_hunk(TarvelApp& app, std::uint64_t hunk) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    if (!app.selected_area) return {};
    const auto path = selected_change_path(app);
    if (!app.repo_path || !path) {
        move_demo_change(app, *app.selected_area, app.selected_index);
        return {};
    }
    const auto shown = shown_hunk_identity(app, hunk);
    // Checked only on the repository path, after the demonstration branch has returned.
    if (!shown) return {};  // no such hunk is painted for this selection
    const std::filesystem::path& repo = *app.repo_path;
    if (*app.selected_area == ChangeArea::Staged)
        return set_status_from_result(app, unstage_hunk(repo, *path, hunk, *shown));
    return set_status_from_result(app, stage_hunk(repo, *path, hunk, *shown));
}

ControlOutcome discard_selected_file(TarvelApp& app, ChangeArea area, std::uint64_t index) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    cancel_confirmation(app);
    if (!app.repo_path) return {};
    const ChangeEntry* entry = entry_at(app.snapshot, area, index);
    if (!entry) return {};
    const std::string path = entry->path;
    return set_status_from_result(app, discard_path(*app.repo_path, path));
}

ControlOutcome discard_selected_hunk(TarvelApp& app, std::uint64_t hunk) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    cancel_confirmation(app);
    if (!is_worktree_area(app.selected_area)) return {};
    const auto path = selected_change_path(app);
    if (!app.repo_path || !path) return {};
    const auto shown = shown_hunk_identity(app, hunk);
    if (!shown) return {};
    return set_status_from_result(app, discard_hunk_in_worktree(*app.repo_path, *path, hunk, *shown));
}

// Without a repository every target is a silent success.
ControlOutcome run_branch_panel_target(TarvelApp& app, BranchPanelTarget target) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    if (!app.repo_path) return {};
    const std::filesystem::path& repo = *app.repo_path;
    return std::visit(
        [&](auto& t) -> ControlOutcome {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, BranchPanelTarget::Checkout>)
                return set_status_from_result(app, checkout_branch(repo, t.name));
            else if constexpr (std::is_same_v<T, BranchPanelTarget::Delete>)
                return set_status_from_result(app, delete_branch(repo, t.name));
            else if constexpr (std::is_same_v<T, BranchPanelTarget::ApplyStash>)
                return set_status_from_result(app, apply_stash(repo, t.index));
            else return {};  // remote buttons are pressed through handle_pointer
        },
        target.value);
}

ControlOutcome commit_from_input(TarvelApp& app) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    const std::string text = app.commit_input.text();
    // Nothing staged or a blank message is a silent success; the commit itself takes the untrimmed
    // text.
    if (app.snapshot.staged.empty() || trim_unicode_space(text).empty()) return {};
    if (!app.repo_path) {
        commit_in_memory(app, text);
        return {};
    }
    auto committed = commit_index(*app.repo_path, text);
    const auto outcome = set_status_from_result(
        app, committed ? std::expected<void, ErrorChain>{} : std::unexpected(std::move(committed.error())));
    // On failure the typed message stays in the input.
    if (!outcome) return outcome;
    app.commit_input.set_text({});
    focus_text_input(app, InputFocus::None);
    show_screen(app, Screen::History);
    app.history_selection = 0;
    app.history_scroll = 0;
    return outcome;
}

// The input is cleared only on success, so a refused name stays there for editing.
ControlOutcome create_branch_from_input(TarvelApp& app) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    const std::string name(trim_unicode_space(app.branch_input.text()));
    if (name.empty() || !app.repo_path) return {};
    const auto outcome = set_status_from_result(app, create_branch(*app.repo_path, name));
    if (!outcome) return outcome;
    app.branch_input.set_text({});
    focus_text_input(app, InputFocus::None);
    return outcome;
}

ControlOutcome open_repository_from_input(TarvelApp& app) {
    if (refuse_while_remote_busy(app)) return busy_refusal(app);
    const std::string text(trim_unicode_space(app.path_input.text()));
    if (text.empty()) return {};
    // On failure only the status changes; the shown repository and all positions stay.
    auto loaded = load_repository_snapshot(text);
    if (!loaded) {
        app.status_message = fmt::format("No git repository at {}", text);
        return std::unexpected(*app.status_message);
    }
    // The discovered root is kept, or the typed text when none is found.
    app.repo_path = discover_repository_root(text).value_or(std::filesystem::path(text));
    app.snapshot = std::move(loaded->snapshot);
    app.diff_map = std::move(loaded->diff_map);
    // Lanes are recomputed for the new history, and the graph width follows.
    app.history_graph = assign_history_lanes(app.snapshot.history);
    app.snapshot.graph_width = app.history_graph.width;
    select_first_change(app);
    // Nothing of the previous repository's positions applies to this one.
    app.history_selection = 0;
    app.changes_scroll = app.diff_scroll = app.history_scroll = app.detail_scroll = 0;
    app.no_repository = false;
    app.status_message.reset();
    focus_text_input(app, InputFocus::None);
    app.screen = Screen::Changes;
    sync_flap_layout(app);
    return {};
}

// Empty when nothing is selected or the index is past its list's end.
std::optional<std::string> selected_change_path(const TarvelApp& app) {
    if (!app.selected_area) return std::nullopt;
    const ChangeEntry* entry = entry_at(app.snapshot, *app.selected_area, app.selected_index);
    if (!entry) return std::nullopt;
    return entry->path;
}

// The bool is true for the Staged area; path and flag together form the diff_map key.
std::optional<std::pair<std::string, bool>> selected_change(const TarvelApp& app) {
    auto path = selected_change_path(app);
    if (!path) return std::nullopt;
    return std::pair{std::move(*path), *app.selected_area == ChangeArea::Staged};
}

// Points into diff_map and lasts until that map is replaced.
const FileDiff* selected_file_diff(const TarvelApp& app) {
    auto change = selected_change(app);
    if (!change) return nullptr;
    const auto found = app.diff_map.find(DiffKey{std::move(change->first), change->second});
    return found == app.diff_map.end() ? nullptr : &found->second;
}

// Empty when the selection has no diff on screen; otherwise the identity comes from hunk_identity
// for that hunk index.
std::optional<HunkIdentity> shown_hunk_identity(const TarvelApp& app, std::uint64_t hunk) {
    const FileDiff* diff = selected_file_diff(app);
    if (!diff) return std::nullopt;
    return hunk_identity(*diff, hunk);
}

}  // namespace tarvel
