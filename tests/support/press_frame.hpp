#pragma once
// Records the zones of one frame the way the painters lay them out, at fixed test positions, so
// presses reach the controller exactly as a window's would.

#include "app/controller.hpp"
#include "ui/hit_zones.hpp"
#include "ui/pointer_routing.hpp"
#include "ui/tarvel_app.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tarvel::testing {

inline constexpr double section_top = 120;
inline constexpr double section_height = 300;
inline constexpr double row_height = 24;

inline double row_top(ChangeArea area, std::uint64_t index) {
    return section_top + static_cast<double>(area) * section_height + row_height * static_cast<double>(index);
}

inline Rect toggle_button(ChangeArea area, std::uint64_t index) {
    const double y = row_top(area, index);
    return {200, y, 220, y + row_height};
}
inline Rect change_row(ChangeArea area, std::uint64_t index) {
    const double y = row_top(area, index);
    return {0, y, 194, y + row_height};
}
inline Rect section_link(ChangeArea area) {
    const double y = row_top(area, 0) - 20;
    return {150, y, 250, y + 20};
}
inline constexpr Rect message_box{0, 1000, 300, 1040};
inline constexpr Rect commit_button{0, 1050, 100, 1080};
inline constexpr Rect discard_file_button{600, 100, 700, 124};
inline constexpr Rect nothing_here{1100, 1100, 1101, 1101};
inline Rect hunk_button(std::uint64_t hunk, HunkAction action) {
    const double y = 200 + 50 * static_cast<double>(hunk);
    return action == HunkAction::Toggle ? Rect{800, y, 880, y + 20} : Rect{890, y, 960, y + 20};
}
inline Rect tab(Screen screen) {
    const double x = 100 * static_cast<double>(screen);
    return {x, 0, x + 100, 30};
}
inline Rect history_row(std::uint64_t row) {
    const double y = 100 + 24 * static_cast<double>(row);
    return {0, y, 600, y + 24};
}
inline constexpr Rect history_list{0, 100, 600, 700};
inline Rect remote_button(RemoteKind kind) {
    const double x = kind == RemoteKind::Push ? 0 : kind == RemoteKind::Pull ? 70 : 140;
    return {x, 100, x + 60, 130};
}
inline Rect branch_checkout(std::uint64_t row) {
    const double y = 200 + 30 * static_cast<double>(row);
    return {0, y, 550, y + 30};
}
inline Rect branch_delete(std::uint64_t row) {
    const double y = 200 + 30 * static_cast<double>(row);
    return {560, y, 580, y + 30};
}
inline Rect stash_apply(std::uint64_t row) {
    const double y = 700 + 30 * static_cast<double>(row);
    return {500, y, 580, y + 30};
}
inline constexpr Rect branch_button{600, 100, 700, 130};

// The zones a frame of the current state paints (wide window, unified diff).
inline void record_frame(TarvelApp& app) {
    if (app.bounds_rect.width() <= 0) app.bounds_rect = {0, 0, 1280, 1200};
    app.painted.snapshot_generation = app.snapshot_generation;  // painted from the snapshot shown
    app.painted.tab_zones = {{Screen::Changes, tab(Screen::Changes)},
                             {Screen::History, tab(Screen::History)},
                             {Screen::Branches, tab(Screen::Branches)}};

    app.painted.change_rows.clear();
    for (ChangeArea area : {ChangeArea::Staged, ChangeArea::Unstaged, ChangeArea::Untracked}) {
        const auto& list = change_list(app.snapshot, area);
        if (list.empty()) continue;
        const auto link =
            area == ChangeArea::Staged ? ChangeTargetKind::UnstageAllLink : ChangeTargetKind::StageAllLink;
        app.painted.change_rows.push_back({{link, area, 0}, section_link(area)});
        for (std::uint64_t i = 0; i < list.size(); ++i) {
            app.painted.change_rows.push_back({{ChangeTargetKind::ToggleFile, area, i}, toggle_button(area, i)});
            app.painted.change_rows.push_back({{ChangeTargetKind::SelectRow, area, i}, change_row(area, i)});
        }
    }
    app.painted.change_rows.push_back({{ChangeTargetKind::FocusMessage, ChangeArea::Staged, 0}, message_box});
    if (!app.snapshot.staged.empty() && !app.commit_input.text().empty())
        app.painted.change_rows.push_back({{ChangeTargetKind::CommitButton, ChangeArea::Staged, 0}, commit_button});

    const bool worktree_selection =
        app.selected_area == ChangeArea::Unstaged || app.selected_area == ChangeArea::Untracked;
    app.painted.discard_file_rect = worktree_selection && repository_root(app.workspace) ? discard_file_button : Rect{};
    app.painted.hunk_zones.clear();
    if (const FileDiff* diff = selected_file_diff(app)) {
        for (std::uint64_t h = 0; h < diff->hunks.size(); ++h) {
            app.painted.hunk_zones.push_back({h, hunk_button(h, HunkAction::Toggle), HunkAction::Toggle});
            if (app.selected_area != ChangeArea::Staged)
                app.painted.hunk_zones.push_back({h, hunk_button(h, HunkAction::Discard), HunkAction::Discard});
        }
    }

    app.painted.history_row_rects.clear();
    for (std::uint64_t row = 0; row < app.snapshot.history.size(); ++row)
        app.painted.history_row_rects.push_back(history_row(row));
    app.painted.history_list_rect = history_list;

    app.painted.branch_rows = {{BranchPanelTarget::Remote{RemoteKind::Push}, remote_button(RemoteKind::Push)},
                               {BranchPanelTarget::Remote{RemoteKind::Pull}, remote_button(RemoteKind::Pull)},
                               {BranchPanelTarget::Remote{RemoteKind::Fetch}, remote_button(RemoteKind::Fetch)}};
    for (std::uint64_t row = 0; row < app.snapshot.branches.size(); ++row) {
        const BranchRecord& branch = app.snapshot.branches[row];
        if (branch.is_head) continue;
        if (!branch.is_remote)
            app.painted.branch_rows.push_back({BranchPanelTarget::Delete{branch.name}, branch_delete(row)});
        app.painted.branch_rows.push_back({BranchPanelTarget::Checkout{branch.name}, branch_checkout(row)});
    }
    for (std::uint64_t row = 0; row < app.snapshot.stashes.size(); ++row)
        app.painted.branch_rows.push_back(
            {BranchPanelTarget::ApplyStash{app.snapshot.stashes[row].index, app.snapshot.stashes[row].id},
             stash_apply(row)});
    app.painted.branch_button_rect = branch_button;
}

// A press at the centre of `control`, then the next frame's zones.
inline void press(TarvelApp& app, app_state::StateDocument& document, const Rect& control) {
    const auto centre = control.center();
    handle_pointer(app, document, centre.x, centre.y);
    record_frame(app);
}

inline std::uint64_t branch_row_of(const TarvelApp& app, std::string_view name) {
    for (std::uint64_t row = 0; row < app.snapshot.branches.size(); ++row)
        if (app.snapshot.branches[row].name == name) return row;
    ADD_FAILURE() << "no branch " << name;
    return 0;
}

}  // namespace tarvel::testing
