#include "ui/pointer_routing.hpp"

#include "app/commands.hpp"
#include "app/confirmation.hpp"
#include "app/selection.hpp"
#include "app/view_commands.hpp"
#include "ui/hit_zones.hpp"
#include "ui/input_commands.hpp"
#include "ui/narrow_layout.hpp"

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

}  // namespace tarvel
