#include "ui/accessibility.hpp"

#include "app/commands.hpp"
#include "app/remote_operations.hpp"
#include "app/view_commands.hpp"
#include "ui/header_band.hpp"
#include "ui/hit_zones.hpp"
#include "ui/input_commands.hpp"
#include "ui/narrow_layout.hpp"
#include "ui/pointer_routing.hpp"

#include "message_bundles.hpp"

#include <app_state/state.hpp>
#include <vesk_i18n/i18n.hpp>

#include <vesk_format/utf8.hpp>

#include <vesk_format/utf8.hpp>

#include <fmt/format.h>

namespace tarvel {

namespace {

namespace role = vesk_ui::access::role;
using vesk_ui::access::AccessNode;
using vesk_ui::access::PlainAction;

bool has_area(const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0) > 0; }

// The start of a summary that may be megabytes long, as much as any reader reads out of a row.
std::string summary_head(std::string_view summary) {
    constexpr std::size_t most = 1024;
    if (summary.size() <= most) return std::string(summary);
    std::size_t cut = most;
    while (cut > 0 && vesk_format::utf8::is_continuation(static_cast<unsigned char>(summary[cut]))) --cut;
    return std::string(summary.substr(0, cut)) + "\u2026";
}

// The flap lies over the window's own controls.
bool flap_over(const TarvelApp& app) { return is_narrow_layout(app) && is_flap_open(app); }

SemanticEntry entry_of(std::string id, std::uint16_t role_code, std::string label, Rect rect,
                       SemanticTarget target = {}) {
    AccessNode node(role_code, std::move(label));
    node.bounds = rect;
    return SemanticEntry{std::move(id), rect, std::move(node), std::move(target)};
}

void add_button(std::vector<SemanticEntry>& out, std::string id, std::string label, Rect rect) {
    if (has_area(rect)) out.push_back(access_node(std::move(id), std::move(label), rect));
}

// The node the input reports, at the rectangle where the window placed it.
SemanticEntry input_entry(std::string id, const vesk_ui::widgets::TextInput& input, std::string fallback_label,
                          Rect rect) {
    AccessNode node = input.accessibility().value_or(AccessNode(role::TextInput, std::move(fallback_label)));
    node.bounds = rect;
    return SemanticEntry{std::move(id), rect, std::move(node), {}};
}

// A conflicted entry sits among the staged changes, but its button stages it (marks it resolved).
std::string_view toggle_word(ChangeArea list, const ChangeEntry& entry) {
    return list == ChangeArea::Staged && entry.kind != ChangeKind::Conflicted ? "Unstage" : "Stage";
}

std::optional<SemanticEntry> change_row_entry(const TarvelApp& app, const ChangeRow& row) {
    const ChangeListTarget& t = row.target;
    const auto& list = change_list(app.snapshot, t.area);
    const ChangeEntry* entry = t.index < list.size() ? &list[t.index] : nullptr;
    const std::string_view area = change_area_name(t.area);
    switch (t.kind) {
    case ChangeTargetKind::SelectRow: {
        if (!entry) return std::nullopt;
        SemanticEntry e =
            entry_of(fmt::format("git.change.open:{}:{}", area, entry->path), role::ListItem,
                     fmt::format("Open {} diff, {}", entry->path, change_kind_letter(entry->kind)), row.rect, t);
        e.node.selected = app.selected_area == t.area && app.selected_index == t.index;
        return e;
    }
    case ChangeTargetKind::ToggleFile: {
        if (!entry) return std::nullopt;
        const std::string_view word = toggle_word(t.area, *entry);
        return entry_of(fmt::format("git.change.{}:{}:{}", word, area, entry->path), role::Button,
                        fmt::format("{} {}", word, entry->path), row.rect, t);
    }
    case ChangeTargetKind::StageAllLink:
        return entry_of(fmt::format("git.changes.stage-all:{}", area), role::Button, "Stage all changes", row.rect, t);
    case ChangeTargetKind::UnstageAllLink:
        return entry_of(fmt::format("git.changes.unstage-all:{}", area), role::Button, "Unstage all changes", row.rect,
                        t);
    case ChangeTargetKind::CommitButton:
        return entry_of("git.changes.commit", role::Button, "Commit staged changes", row.rect, t);
    case ChangeTargetKind::FocusMessage: break;
    }
    return std::nullopt;
}

std::string hunk_label(const TarvelApp& app, HunkAction action) {
    if (action == HunkAction::Discard) return "Discard hunk";
    return app.selected_area == ChangeArea::Staged ? "Unstage hunk" : "Stage hunk";
}

void build_changes_entries(const TarvelApp& app, std::vector<SemanticEntry>& out) {
    // The list panel is shown exactly when the commit message input was placed.
    if (has_area(app.commit_input.placed())) {
        for (const ChangeRow& row : app.painted.change_rows)
            if (auto e = change_row_entry(app, row)) out.push_back(std::move(*e));
        out.push_back(input_entry("git.commit-message", app.commit_input, "Commit message", app.commit_input.placed()));
        if (!flap_over(app)) {
            for (const HunkButtonZone& zone : app.painted.hunk_zones) {
                out.push_back(access_node(fmt::format("git.hunk:{}:{}", zone.hunk, hunk_action_name(zone.action)),
                                          hunk_label(app, zone.action), zone.rect));
            }
        }
    }
    if (!flap_over(app)) add_button(out, "git.discard-file", "Discard file changes", app.painted.discard_file_rect);
}

void build_history_entries(const TarvelApp& app, std::vector<SemanticEntry>& out) {
    const auto& history = app.snapshot.history;
    for (std::size_t i = 0; i < app.painted.history_row_rects.size() && i < history.size(); ++i) {
        const Rect& rect = app.painted.history_row_rects[i];
        if (!has_area(rect)) continue;
        const CommitRecord& commit = history[i];
        SemanticEntry e =
            entry_of(fmt::format("git.commit:{}", commit.id), role::ListItem,
                     fmt::format("{} by {}, {}", summary_head(commit.summary), commit.author_name, commit.relative_time), rect,
                     HistoryRowTarget{i});
        e.node.selected = i == app.history_selection;
        out.push_back(std::move(e));
    }
}

std::pair<std::string, std::string> branch_row_text(const BranchPanelTarget& target) {
    return std::visit(
        [](const auto& t) -> std::pair<std::string, std::string> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, BranchPanelTarget::Checkout>)
                return {fmt::format("git.branch.checkout:{}", t.name), fmt::format("Check out {}", t.name)};
            else if constexpr (std::is_same_v<T, BranchPanelTarget::Delete>)
                return {fmt::format("git.branch.delete:{}", t.name), fmt::format("Delete {}", t.name)};
            else if constexpr (std::is_same_v<T, BranchPanelTarget::ApplyStash>)
                return {fmt::format("git.stash.apply:{}", t.index), fmt::format("Apply stash {}", t.index)};
            else if (t.kind == RemoteKind::Fetch) return {"git.remote.fetch", "Fetch from remote"};
            else if (t.kind == RemoteKind::Pull) return {"git.remote.pull", "Pull from remote"};
            else return {"git.remote.push", "Push to remote"};
        },
        target.value);
}

void build_branches_entries(const TarvelApp& app, std::vector<SemanticEntry>& out) {
    for (const BranchRow& row : app.painted.branch_rows) {
        if (!has_area(row.rect)) continue;
        auto [id, label] = branch_row_text(row.target);
        SemanticEntry e = entry_of(std::move(id), role::Button, std::move(label), row.rect, row.target);
        // The row shows the stash's message elided to one line; the whole message is told here.
        if (const auto* apply = std::get_if<BranchPanelTarget::ApplyStash>(&row.target.value))
            for (const StashRecord& stash : app.snapshot.stashes)
                if (stash.id == apply->id && !stash.message.empty()) e.node.description = stash.message;
        out.push_back(std::move(e));
    }
    if (has_area(app.painted.branch_input_rect))
        out.push_back(
            input_entry("git.new-branch-name", app.branch_input, "New branch name", app.painted.branch_input_rect));
    add_button(out, "git.create-branch", "Create branch", app.painted.branch_button_rect);
}

std::vector<SemanticEntry> no_repository_entries(const TarvelApp& app) {
    std::vector<SemanticEntry> out;
    if (has_area(app.painted.path_input_rect))
        out.push_back(input_entry("git.open-path", app.path_input, "Repository path", app.painted.path_input_rect));
    add_button(out, "git.open-repository", "Open repository", app.painted.open_button_rect);
    if (has_area(app.painted.status_text_rect)) {
        SemanticEntry status =
            entry_of("git.status", role::Status, app.painted.status_line_text, app.painted.status_text_rect);
        status.node.value = app.painted.status_line_failure;
        out.push_back(std::move(status));
    }
    return out;
}

std::string_view tab_id(Screen screen) {
    switch (screen) {
    case Screen::Changes: return "git.screen.changes";
    case Screen::History: return "git.screen.history";
    case Screen::Branches: break;
    }
    return "git.screen.branches";
}

// The three inputs and the keyboard focus each takes.
std::optional<std::pair<vesk_ui::widgets::TextInput*, InputFocus>> input_for(TarvelApp& app, std::string_view id) {
    if (id == "git.open-path") return std::pair{&app.path_input, InputFocus::RepoPath};
    if (id == "git.commit-message") return std::pair{&app.commit_input, InputFocus::CommitMessage};
    if (id == "git.new-branch-name") return std::pair{&app.branch_input, InputFocus::BranchName};
    return std::nullopt;
}

bool is_plain(const vesk_ui::access::SemanticAction& action, PlainAction which) {
    const auto* plain = std::get_if<PlainAction>(&action);
    return plain && *plain == which;
}

void press_entry(TarvelApp& app, app_state::StateDocument& document, const SemanticEntry& entry) {
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, ChangeListTarget>) run_change_row(app, target);
            else if constexpr (std::is_same_v<T, BranchPanelTarget>) run_branch_row(app, target);
            else if constexpr (std::is_same_v<T, HistoryRowTarget>) select_history_row(app, target.row);
            else {
                // A press where the control was painted; the pointer stays where it really is.
                const vesk_ui::Point pointer = app.pointer;
                handle_pointer(app, document, (entry.rect.x0 + entry.rect.x1) / 2, (entry.rect.y0 + entry.rect.y1) / 2);
                app.pointer = pointer;
            }
        },
        entry.target);
}

}  // namespace

SemanticEntry access_node(std::string id, std::string label, Rect rect) {
    return entry_of(std::move(id), role::Button, std::move(label), rect);
}

std::uint64_t semantic_node_id(std::string_view id) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (const unsigned char c : id) mix(c);
    mix(0xFF);
    return hash;
}

void build_screen_tabs(const TarvelApp& app, std::vector<SemanticEntry>& entries) {
    for (const TabZone& tab : app.painted.tab_zones) {
        SemanticEntry e =
            entry_of(std::string(tab_id(tab.screen)), role::Tab, std::string(screen_tab_label(tab.screen)), tab.rect);
        e.node.selected = tab.screen == app.screen;
        entries.push_back(std::move(e));
    }
}

std::vector<SemanticEntry> build_access_tree(const TarvelApp& app) {
    if (shows_no_repository(app.workspace)) return no_repository_entries(app);
    std::vector<SemanticEntry> out;
    add_button(out, "git.navigation-toggle",
               is_flap_open(app) ? "Hide repository navigation" : "Show repository navigation",
               app.painted.nav_toggle_rect);
    if (!flap_over(app)) {
        if (has_area(app.painted.status_text_rect)) {
            SemanticEntry status =
                entry_of("git.status", role::Status, app.painted.status_line_text, app.painted.status_text_rect);
            // The line is elided to its width; the value carries the whole failure.
            status.node.value = app.painted.status_line_failure.empty() ? app.painted.status_line_text
                                                                        : app.painted.status_line_failure;
            out.push_back(std::move(status));
        }
        build_screen_tabs(app, out);
        add_button(out, "git.diff-layout", "Diff layout", app.painted.layout_switch_rect);
        add_button(out, "git.syntax-highlight", "Syntax highlighting", app.painted.syntax_toggle_rect);
    }
    switch (app.screen) {
    case Screen::Changes: build_changes_entries(app, out); break;
    case Screen::History: build_history_entries(app, out); break;
    case Screen::Branches: build_branches_entries(app, out); break;
    }
    return out;
}

AccessNode accessibility_root(const TarvelApp& app) {
    AccessNode root(role::Window, "Tarvel");
    if (remote_operation_running(app)) root.description = vesk_i18n::I18nManager::lookup(kGitRemoteRunning);
    else if (shows_no_repository(app.workspace)) root.description = "Open a repository";
    else root.description = "Repository changes, history, branches and remotes";
    std::vector<AccessNode> children;
    for (SemanticEntry& entry : build_access_tree(app)) {
        const std::uint64_t numeric = semantic_node_id(entry.id);
        // As painted: no bidirectional formatting character reorders what is told.
        entry.node.label = vesk_format::utf8::bidi_format_shown(entry.node.label);
        if (entry.node.description) entry.node.description = vesk_format::utf8::bidi_format_shown(*entry.node.description);
        if (entry.node.value) entry.node.value = vesk_format::utf8::bidi_format_shown(*entry.node.value);
        children.push_back(std::move(entry.node.with_id(entry.id, numeric)));
    }
    return AccessNode::with_children(std::move(root), std::move(children));
}

std::optional<Rect> accessibility_child_bounds(const TarvelApp& app, std::uint8_t kind, std::size_t index) {
    if (kind != 1) return std::nullopt;
    const auto entries = build_access_tree(app);
    if (index >= entries.size()) return std::nullopt;
    return entries[index].rect;
}

bool perform_semantic_action(TarvelApp& app, std::string_view id, const vesk_ui::access::SemanticAction& action,
                             vesk_actions::ActionContext& context, app_state::StateDocument& document) {
    if (auto input = input_for(app, id)) {
        if (is_plain(action, PlainAction::Click) || is_plain(action, PlainAction::Focus)) {
            focus_text_input(app, input->second);
            return true;
        }
        return input->first->perform_action(id, action, context);
    }
    if (!is_plain(action, PlainAction::Click) && !is_plain(action, PlainAction::Invoke)) return false;
    if (id == "git.open-repository" && shows_no_repository(app.workspace)) {
        (void)open_repository_from_input(app);
        return true;
    }
    const auto entries = build_access_tree(app);
    for (const SemanticEntry& entry : entries) {
        if (entry.id != id) continue;
        press_entry(app, document, entry);
        return true;
    }
    return false;
}

}  // namespace tarvel

// ---- the accessibility operations of TarvelApp -------------------------------------------------

namespace tarvel::app {

std::optional<vesk_ui::access::AccessNode> TarvelApp::accessibility() const { return accessibility_root(*this); }

std::optional<vesk_ui::Rect> TarvelApp::accessibility_child_bounds(std::uint8_t kind, std::size_t index) const {
    return tarvel::accessibility_child_bounds(*this, kind, index);
}

bool TarvelApp::perform_action(std::string_view id, const vesk_ui::access::SemanticAction& action,
                               vesk_actions::ActionContext& context) {
    // Without the window's document a toggle would be read back by the next frame: a scratch one
    // keeps a stray caller from crashing, as for events.
    std::optional<app_state::State> scratch;
    if (!context.state_document) scratch.emplace();
    app_state::StateDocument& document = context.state_document ? *context.state_document : scratch->document();
    follow_state(*this);
    const bool performed = perform_semantic_action(*this, id, action, context, document);
    follow_state(*this);
    return performed;
}

}  // namespace tarvel::app
