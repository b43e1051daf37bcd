#include "ui/pointer_routing.hpp"

#include "app/commands.hpp"
#include "app/confirmation.hpp"
#include "app/selection.hpp"
#include "app/view_commands.hpp"
#include "ui/hit_zones.hpp"
#include "ui/input_commands.hpp"
#include "ui/narrow_layout.hpp"

#include <algorithm>
#include <string>

namespace tarvel {

namespace {

using vesk_ui::widgets::FlapTarget;

void route_press(TarvelApp& app, app_state::StateDocument& document, double x, double y);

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

void click_branches(TarvelApp& app, double x, double y) {
    if (rect_hit(app.painted.branch_button_rect, x, y)) {
        (void)create_branch_from_input(app);
        return;
    }
    if (auto target = first_branch_hit(app.painted.branch_rows, x, y)) run_branch_row(app, *target);
}

// With the narrow layout's flap open, only the flap's list reacts; a press beside it closes it.
void press_in_open_flap(TarvelApp& app, double x, double y) {
    if (y < app.bounds_rect.y0 + app.painted.header_height) return;
    if (x > app.bounds_rect.x0 + flap_width) {
        app.flap.explicit_target = FlapTarget::Closed;
        return;
    }
    // The flap covers the diff: its hunk and discard buttons are not what the user pressed.
    if (app.screen == Screen::Changes) click_change_list(app, x, y);
    else if (app.screen == Screen::History) click_history(app, x, y);
}

// The tabs and the two toolbar toggles; true when one of them took the press.
bool press_header(TarvelApp& app, app_state::StateDocument& document, double x, double y) {
    for (const TabZone& tab : app.painted.tab_zones) {
        if (point_in_rect(tab.rect, x, y)) {
            show_screen(app, tab.screen);
            return true;
        }
    }
    if (point_in_rect(app.painted.layout_switch_rect, x, y)) {
        toggle_diff_layout(app, document);
        return true;
    }
    if (point_in_rect(app.painted.syntax_toggle_rect, x, y)) {
        toggle_syntax_highlight(app, document);
        return true;
    }
    return false;
}

}  // namespace

void handle_pointer(TarvelApp& app, app_state::StateDocument& document, double x, double y) {
    follow_state(app);
    route_press(app, document, x, y);
    follow_state(app);
}

namespace {

void route_press(TarvelApp& app, app_state::StateDocument& document, double x, double y) {
    app.pointer = {x, y};
    if (app.painted.nav_toggle_rect.x1 > app.painted.nav_toggle_rect.x0 &&
        point_in_rect(app.painted.nav_toggle_rect, x, y)) {
        app.flap.explicit_target = is_flap_open(app) ? FlapTarget::Closed : FlapTarget::Open;
        return;
    }
    if (is_narrow_layout(app) && is_flap_open(app)) {
        press_in_open_flap(app, x, y);
        return;
    }
    if (press_header(app, document, x, y)) return;
    switch (app.screen) {
    case Screen::Changes: click_changes(app, x, y); break;
    case Screen::History: click_history(app, x, y); break;
    case Screen::Branches: click_branches(app, x, y); break;
    }
}

}  // namespace

void click_changes(TarvelApp& app, double x, double y) {
    if (rect_hit(app.painted.discard_file_rect, x, y)) {
        press_discard_file(app);
        return;
    }
    if (auto hunk = hit_hunk_button(app.painted.hunk_zones, x, y)) {
        const auto [index, action] = *hunk;
        if (action == HunkAction::Discard) {
            press_discard_hunk(app, index);
            return;
        }
        cancel_confirmation(app);
        (void)toggle_selected_hunk(app, index);
        return;
    }
    click_change_list(app, x, y);
}

void click_change_list(TarvelApp& app, double x, double y) {
    cancel_confirmation(app);
    if (auto target = first_change_hit(app.painted.change_rows, x, y)) run_change_target(app, *target);
}

void run_change_row(TarvelApp& app, const ChangeListTarget& target) {
    cancel_confirmation(app);
    run_change_target(app, target);
}

void run_branch_row(TarvelApp& app, const BranchPanelTarget& target) {
    if (const auto* remote = std::get_if<BranchPanelTarget::Remote>(&target.value)) {
        press_remote_button(app, remote->kind);
        return;
    }
    (void)run_branch_panel_target(app, target);
}

void update_pointer_hover(TarvelApp& app, double x, double y) {
    app.hovered_hunk_button = hover_hunk_button(app.painted.hunk_zones, x, y);
    app.hovered_remote_button = hover_remote_button(app.painted.branch_rows, x, y);
}

void select_history_row(TarvelApp& app, std::uint64_t row) {
    app.history_selection = row;
    app.detail_scroll = 0;
}

void click_history(TarvelApp& app, double x, double y) {
    if (!point_in_rect(app.painted.history_list_rect, x, y)) return;
    for (std::size_t row = 0; row < app.painted.history_row_rects.size(); ++row) {
        if (point_in_rect(app.painted.history_row_rects[row], x, y)) {
            select_history_row(app, row);
            return;
        }
    }
}

namespace {

// The change list of `seen`: a row's target is moved to where its file is listed now.
bool press_replaced_change_list(TarvelApp& app, const PaintedFrame& seen, double x, double y) {
    cancel_confirmation(app);
    for (std::size_t i = 0; i < seen.change_rows.size(); ++i) {
        if (!point_in_rect(seen.change_rows[i].rect, x, y)) continue;
        ChangeListTarget target = seen.change_rows[i].target;
        if (target.kind == ChangeTargetKind::SelectRow || target.kind == ChangeTargetKind::ToggleFile) {
            const std::string& path = i < seen.change_row_paths.size() ? seen.change_row_paths[i] : std::string();
            const auto& list = change_list(app.snapshot, target.area);
            const auto found = std::find_if(list.begin(), list.end(), [&](const ChangeEntry& e) { return e.path == path; });
            if (path.empty() || found == list.end()) return false;
            target.index = static_cast<std::uint64_t>(found - list.begin());
        }
        // The button pressed is gone once nothing is staged.
        if (target.kind == ChangeTargetKind::CommitButton && app.snapshot.staged.empty()) return false;
        run_change_target(app, target);
        return true;
    }
    return true;  // nothing there: as on any picture
}

bool hits_history_row(const PaintedFrame& seen, double x, double y) {
    if (!point_in_rect(seen.history_list_rect, x, y)) return false;
    return std::any_of(seen.history_row_rects.begin(), seen.history_row_rects.end(),
                       [&](const Rect& r) { return point_in_rect(r, x, y); });
}

bool branch_listed(const AppState& app, const std::string& name) {
    return std::any_of(app.snapshot.branches.begin(), app.snapshot.branches.end(),
                       [&](const BranchRecord& b) { return b.name == name; });
}

bool press_replaced_branches(TarvelApp& app, const PaintedFrame& seen, double x, double y) {
    if (rect_hit(seen.branch_button_rect, x, y)) {
        (void)create_branch_from_input(app);
        return true;
    }
    const auto target = first_branch_hit(seen.branch_rows, x, y);
    if (!target) return true;
    if (const auto* checkout = std::get_if<BranchPanelTarget::Checkout>(&target->value)) {
        if (!branch_listed(app, checkout->name)) return false;
    } else if (const auto* removal = std::get_if<BranchPanelTarget::Delete>(&target->value)) {
        if (!branch_listed(app, removal->name)) return false;
    } else if (std::holds_alternative<BranchPanelTarget::ApplyStash>(target->value)) {
        return false;  // stash indexes move with every stash made or dropped
    }
    run_branch_row(app, *target);
    return true;
}

}  // namespace

bool press_on_replaced_frame(TarvelApp& app, const PaintedFrame& seen, app_state::StateDocument& document, double x,
                             double y) {
    if (shows_no_repository(app.workspace)) return false;
    follow_state(app);
    app.pointer = {x, y};
    bool acted = true;
    if (seen.nav_toggle_rect.x1 > seen.nav_toggle_rect.x0 && point_in_rect(seen.nav_toggle_rect, x, y)) {
        app.flap.explicit_target = is_flap_open(app) ? FlapTarget::Closed : FlapTarget::Open;
    } else if (is_narrow_layout(app) && is_flap_open(app)) {
        if (y < app.bounds_rect.y0 + seen.header_height) {
            // Nothing reacts there while the flap is open.
        } else if (x > app.bounds_rect.x0 + flap_width) {
            app.flap.explicit_target = FlapTarget::Closed;
        } else if (app.screen == Screen::Changes) {
            acted = press_replaced_change_list(app, seen, x, y);
        } else if (app.screen == Screen::History) {
            acted = !hits_history_row(seen, x, y);
        }
    } else {
        PaintedFrame header;
        header.tab_zones = seen.tab_zones;
        header.layout_switch_rect = seen.layout_switch_rect;
        header.syntax_toggle_rect = seen.syntax_toggle_rect;
        std::swap(app.painted.tab_zones, header.tab_zones);
        std::swap(app.painted.layout_switch_rect, header.layout_switch_rect);
        std::swap(app.painted.syntax_toggle_rect, header.syntax_toggle_rect);
        const bool in_header = press_header(app, document, x, y);
        std::swap(app.painted.tab_zones, header.tab_zones);
        std::swap(app.painted.layout_switch_rect, header.layout_switch_rect);
        std::swap(app.painted.syntax_toggle_rect, header.syntax_toggle_rect);
        if (!in_header) {
            switch (app.screen) {
            case Screen::Changes:
                // The diff shown may differ now, and a reload drops the confirmation it armed.
                if (rect_hit(seen.discard_file_rect, x, y) || hit_hunk_button(seen.hunk_zones, x, y)) acted = false;
                else acted = press_replaced_change_list(app, seen, x, y);
                break;
            case Screen::History: acted = !hits_history_row(seen, x, y); break;
            case Screen::Branches: acted = press_replaced_branches(app, seen, x, y); break;
            }
        }
    }
    follow_state(app);
    return acted;
}

}  // namespace tarvel
