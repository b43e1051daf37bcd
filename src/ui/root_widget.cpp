#include "ui/root_widget.hpp"

#include "app/command_runner.hpp"
#include "app/controller.hpp"
#include "app/remote_operations.hpp"
#include "git/local_ops.hpp"
#include "git/text.hpp"
#include "ui/failure_card.hpp"
#include "ui/flap_motion.hpp"
#include "ui/header_band.hpp"
#include "ui/history_screen.hpp"
#include "ui/hit_zones.hpp"
#include "ui/input_commands.hpp"
#include "ui/narrow_layout.hpp"
#include "ui/pointer_routing.hpp"
#include "ui/screens.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>
#include <vesk_ui/text_style.hpp>
#include <vesk_ui/widgets/button.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tarvel {

using vesk_ui::paint::fill_rect;
using vesk_ui::paint::fill_round;
using vesk_ui::widgets::Button;
using vesk_ui::widgets::ButtonDesc;
namespace button_variant = vesk_ui::widgets::button_variant;

namespace {

constexpr double branch_band_input_min = 60;
constexpr std::string_view clipboard_unread_text =
    "nothing was pasted: the program that holds the clipboard did not send its text";

double panel_left_narrow(const TarvelApp& app) { return app.bounds_rect.x0 - (1 - app.flap.slide()) * flap_width; }

bool narrow_with_open_flap(const TarvelApp& app) { return is_narrow_layout(app) && is_flap_open(app); }

}  // namespace

std::size_t count_added_lines(const FileDiff& diff) {
    return static_cast<std::size_t>(std::count_if(diff.lines.begin(), diff.lines.end(),
                                                  [](const DiffLine& l) { return l.kind == DiffLineKind::Added; }));
}

std::size_t count_deleted_lines(const FileDiff& diff) {
    return static_cast<std::size_t>(std::count_if(diff.lines.begin(), diff.lines.end(),
                                                  [](const DiffLine& l) { return l.kind == DiffLineKind::Deleted; }));
}

double diff_header_height(const TextRenderer& renderer) {
    return std::max(font_line_height(renderer, 13, 1) + 18, 36.0);
}

void paint_no_repository_card(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame) {
    const Rect& b = app.bounds_rect;
    const double w = b.width(), h = b.height();
    fill_rect(pc.scene, pc.transform, b, pc.theme.colors.background);
    const double W = std::min(w - 48, 520.0);
    const double L = b.x0 + (w - W) / 2;
    const double cx = L + W / 2;
    const double t = b.y0 + std::max(0.3 * h, 80.0);
    fill_round(pc.scene, pc.transform, {cx - 22, t, cx + 22, t + 44}, 12, pc.theme.colors.accent_soft);
    const std::string_view glyph = "\u2442";
    draw_weighted_text(pc, glyph, pc.theme.colors.accent, 3, 24,
                       cx - pc.renderer.measure_weighted(glyph, 24, 3).width / 2, t + 8);
    const std::string_view title = "No repository open";
    draw_weighted_text(pc, title, pc.theme.colors.text_primary, 3, 20,
                       L + (W - pc.renderer.measure_weighted(title, 20, 3).width) / 2, t + 64);
    const std::string_view hint = "Open a git repository to view its changes, history and branches.";
    draw_plain_text(pc, hint, pc.theme.colors.text_secondary, 13,
                    L + std::max(W - pc.renderer.measure(hint, 13).width, 0.0) / 2, t + 94);

    const double r = t + 134;
    app.painted.path_input_rect = {L, r, L + W - 102, r + 40};
    app.path_input.apply_layout_external(app.painted.path_input_rect);
    app.path_input.draw(pc.scene, pc.transform, pc.renderer, pc.theme, frame);
    app.painted.open_button_rect = {L + W - 92, r, L + W, r + 40};
    Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                  ButtonDesc{"Open", app.painted.open_button_rect, 8, 14, 2, button_variant::Main, false,
                             trim_unicode_space(app.path_input.text()).empty()});
    app.painted.status_text_rect = {};
    app.painted.status_line_text.clear();
    app.painted.status_line_failure.clear();
    if (!app.status_message) return;
    const std::string& message = *app.status_message;
    draw_plain_text(pc, message, pc.theme.colors.danger, 12.5,
                    L + std::max(W - pc.renderer.measure(message, 12.5).width, 0.0) / 2, r + 56);
    double bottom = r + 56 + pc.renderer.measure(message, 12.5).height;
    // Under it, what the line leaves out: why a repository that is there cannot be shown.
    const std::string whole = app.status_failure ? failure_detail_text(*app.status_failure) : message;
    const std::string lead = message + ": ";
    if (whole.starts_with(lead) && whole.size() > lead.size()) {
        const std::string rest = whole.substr(lead.size());
        const auto style = vesk_ui::text::TextStyle::sized(12.5f, 1.3f);
        const double top = bottom + 6;
        pc.renderer.draw_text_wrapped(pc.scene, pc.transform.pre_translate(L, top), rest,
                                      pc.theme.colors.text_secondary, style, W);
        bottom = top + pc.renderer.measure_styled(rest, style, W).height;
    }
    app.painted.status_text_rect = {L, r + 56, L + W, std::min(bottom, b.y1)};
    app.painted.status_line_text = message;
    app.painted.status_line_failure = whole;
}

namespace {

// A conflicted entry sits in the staged list, but its hunks are not the index's to move.
HunkButtons hunk_buttons_for_selection(const TarvelApp& app) {
    if (app.selected_area == ChangeArea::Untracked) return HunkButtons::Stage;
    if (app.selected_area != ChangeArea::Staged) return HunkButtons::StageAndDiscard;
    const ChangeEntry* entry = change_entry_at(app.snapshot, ChangeArea::Staged, app.selected_index);
    return entry && entry->kind == ChangeKind::Conflicted ? HunkButtons::None : HunkButtons::Unstage;
}

void paint_diff_header(TarvelApp& app, const PaintContext& pc, double D, double top, double Hd, const FileDiff* diff) {
    const double x1 = app.bounds_rect.x1;
    fill_rect(pc.scene, pc.transform, {D, top, x1, top + Hd}, pc.theme.colors.surface);
    draw_hline(pc, vesk_ui::surface::edge_on(pc.theme.colors.surface), top + Hd, D, x1);
    app.painted.discard_file_rect = {};
    if (!diff) {
        const std::string_view text = "Select a file to view its diff";
        draw_plain_text(pc, text, pc.theme.colors.text_secondary, 13, D + 16,
                        top + (Hd - pc.renderer.measure(text, 13).height) / 2);
        return;
    }
    const std::string title =
        diff->previous_path ? fmt::format("{}  \u2192  {}", *diff->previous_path, diff->path) : diff->path;
    std::size_t added = count_added_lines(*diff);
    std::size_t deleted = count_deleted_lines(*diff);
    // A file too large for its text to be read still has its lines counted in its entry.
    const ChangeEntry* entry =
        app.selected_area ? change_entry_at(app.snapshot, *app.selected_area, app.selected_index) : nullptr;
    if (diff->over_size_limit && entry) {
        added = entry->additions;
        deleted = entry->deletions;
    }
    const std::string counts = fmt::format("+{}  \u2212{}", added, deleted);
    const double cw = measure_mono(pc.renderer, counts, 12).width;
    draw_mono_text(pc, counts, pc.theme.colors.text_secondary, 12, x1 - cw - 16,
                   centered_mono_y(pc.renderer, counts, 12, top, Hd));
    double title_limit = x1 - D - cw - 44;
    const bool worktree = app.selected_area == ChangeArea::Unstaged || app.selected_area == ChangeArea::Untracked;
    if (worktree && repository_root(app.workspace)) {
        const bool armed = app.pending_confirmation.kind == ConfirmationKind::DiscardFile;
        const std::string_view label = armed ? "Discard file?" : "Discard file";
        const double bw = pc.renderer.measure_weighted(label, 11.5, 1).width + 20;
        const double e = x1 - cw - 16 - 12;
        app.painted.discard_file_rect = {e - bw, top + 6, e, top + Hd - 6};
        Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                      ButtonDesc{label, app.painted.discard_file_rect, 6, 11.5, 1,
                                 armed ? button_variant::DestructiveArmed : button_variant::Destructive, false, false});
        title_limit = (e - bw) - D - 24;
    }
    const std::string shown = pc.renderer.elide_to_width_weighted(title, 13, 1, std::max(title_limit, 40.0));
    draw_weighted_text(pc, shown, pc.theme.colors.text_primary, 1, 13, D + 16,
                       centered_text_y(pc.renderer, shown, 1, 13, top, Hd));
}

void paint_changes_content(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame, const Rect& C) {
    const Rect& b = app.bounds_rect;
    const bool narrow = is_narrow_layout(app);
    Rect panel;
    bool panel_shown = false;
    double D = b.x0;
    if (narrow) {
        const double x = panel_left_narrow(app);
        panel = {x, C.y0, x + flap_width, b.y1};
        panel_shown = app.flap.reveal() > flap_settle_tolerance;
    } else {
        const double P = flap_width * app.flap.reveal();
        panel = {b.x0, C.y0, b.x0 + P, b.y1};
        panel_shown = P > 0.5;
        D = b.x0 + P;
    }
    const double Hd = diff_header_height(pc.renderer);
    app.painted.metrics.diff_header_height = Hd;
    const auto key = selected_change(app);
    const FileDiff* diff = nullptr;
    if (key)
        if (auto it = app.diff_map.find(DiffKey{key->first, key->second}); it != app.diff_map.end()) diff = &it->second;
    paint_diff_header(app, pc, D, C.y0, Hd, diff);

    const Rect body{D, C.y0 + Hd, b.x1, b.y1};
    if (diff) {
        const bool hunk_pending = app.pending_confirmation.kind == ConfirmationKind::DiscardHunk;
        DiffViewPaint painted =
            paint_diff_view(pc, body, *diff, app.view_settings, app.hovered_hunk_button, app.diff_scroll,
                            hunk_buttons_for_selection(app),
                            hunk_pending ? std::optional<std::uint64_t>(app.pending_confirmation.index) : std::nullopt);
        app.painted.hunk_zones = std::move(painted.zones);
        app.painted.diff_content_rows = painted.content_rows;
        app.painted.metrics.diff = painted.metrics;
    } else {
        fill_rect(pc.scene, pc.transform, body, pc.theme.colors.background);
        app.painted.hunk_zones.clear();
    }
    if (narrow) paint_flap_scrim(app, pc, C);
    if (panel_shown) {
        ChangesScreenPaint painted =
            paint_changes_screen(pc, panel, app.snapshot, app.selected_area, app.selected_index, app.changes_scroll,
                                 app.commit_input.text());
        app.painted.change_rows = std::move(painted.rows);
        app.painted.change_row_paths.clear();
        for (const ChangeRow& row : app.painted.change_rows) {
            const auto& list = change_list(app.snapshot, row.target.area);
            const bool names_entry = row.target.kind == ChangeTargetKind::SelectRow ||
                                     row.target.kind == ChangeTargetKind::ToggleFile;
            app.painted.change_row_paths.push_back(names_entry && row.target.index < list.size()
                                                       ? list[row.target.index].path
                                                       : std::string());
        }
        app.painted.change_list_rect = painted.list_rect;
        app.painted.change_list_content_height = painted.content_height;
        app.commit_input.apply_layout_external(painted.commit_input_rect);
        app.commit_input.draw(pc.scene, pc.transform, pc.renderer, pc.theme, frame);
    } else {
        app.painted.change_rows.clear();
        app.painted.change_row_paths.clear();
        app.painted.change_list_rect = {};
        app.painted.change_list_content_height = 0;
        app.commit_input.apply_layout_external({});
    }
}

void paint_history_list_into(TarvelApp& app, const PaintContext& pc, const Rect& list) {
    HistoryListPaint painted =
        paint_history_list(pc, list, app.snapshot, app.history_graph, app.history_selection, app.history_scroll);
    app.painted.history_row_rects = std::move(painted.row_rects);
    app.painted.history_list_rect = list;
    app.painted.metrics.history = painted.metrics;
}

void paint_detail_into(TarvelApp& app, const PaintContext& pc, const Rect& rect) {
    app.painted.detail_content_height =
        paint_commit_detail(pc, rect, app.snapshot.history[app.history_selection], app.detail_scroll);
    app.painted.detail_rect = rect;
}

void paint_history_content(TarvelApp& app, const PaintContext& pc, const Rect& C) {
    const Rect& b = app.bounds_rect;
    const bool has_detail = app.history_selection < app.snapshot.history.size();
    const bool list_shown = app.flap.reveal() > flap_settle_tolerance;
    if (!has_detail) app.painted.detail_rect = {};
    if (is_narrow_layout(app)) {
        if (has_detail) paint_detail_into(app, pc, C);
        paint_flap_scrim(app, pc, C);
        const double x = panel_left_narrow(app);
        if (list_shown) paint_history_list_into(app, pc, {x, C.y0, x + flap_width, b.y1});
    } else {
        const double w = b.width();
        const double Lw = std::min(std::max(w * 0.56, 420.0), w - flap_width) * app.flap.reveal();
        if (has_detail) paint_detail_into(app, pc, {b.x0 + Lw, C.y0, b.x1, b.y1});
        if (list_shown) paint_history_list_into(app, pc, {b.x0, C.y0, b.x0 + Lw, b.y1});
    }
    if (!list_shown) {
        app.painted.history_row_rects.clear();
        app.painted.history_list_rect = {};
    }
}

void paint_branches_content(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame, const Rect& C) {
    const double bx = C.x1 - 370, ir = C.x1 - 378, il = std::max(ir - 180, C.x0 + 180);
    const bool band_input = repository_root(app.workspace) && ir - il >= branch_band_input_min;
    const double y = C.y0 + 14;
    app.painted.branch_input_rect = band_input ? Rect{il, y, ir, y + 28} : Rect{};
    app.painted.branch_button_rect = band_input ? Rect{bx, y, bx + 70, y + 28} : Rect{};

    BranchesPanelPaint painted =
        paint_branches_panel(pc, C, app.snapshot, app.hovered_remote_button, app.painted.branch_input_rect);
    app.painted.branch_rows = std::move(painted.rows);

    app.branch_input.apply_layout_external(app.painted.branch_input_rect);
    if (!band_input) return;
    app.branch_input.draw(pc.scene, pc.transform, pc.renderer, pc.theme, frame);
    Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                  ButtonDesc{"Branch", app.painted.branch_button_rect, 6, 12, 1, button_variant::Main, false,
                             trim_unicode_space(app.branch_input.text()).empty()});
}

}  // namespace

void paint_repository_frame(TarvelApp& app, const PaintContext& pc, vesk_ui::FrameContext& frame) {
    sync_flap_layout(app);
    ease_flap(app, frame.now);
    const Rect& b = app.bounds_rect;
    fill_rect(pc.scene, pc.transform, b, pc.theme.colors.background);
    paint_header_band(app, pc);
    const Rect C{b.x0, b.y0 + app.painted.header_height, b.x1, b.y1};
    switch (app.screen) {
    case Screen::Changes: paint_changes_content(app, pc, frame, C); break;
    case Screen::History: paint_history_content(app, pc, C); break;
    case Screen::Branches: paint_branches_content(app, pc, frame, C); break;
    }
    if (narrow_with_open_flap(app)) paint_navigation_toggle(app, pc, app.painted.nav_toggle_rect);
    paint_failure_card(app, pc);
}

// ---- input -------------------------------------------------------------------------------

namespace {

vesk_ui::widgets::TextInput* focused_input(TarvelApp& app) {
    switch (app.input_focus) {
    case InputFocus::CommitMessage: return &app.commit_input;
    case InputFocus::BranchName: return &app.branch_input;
    case InputFocus::RepoPath: return &app.path_input;
    case InputFocus::None: return nullptr;
    }
    return nullptr;
}

bool key_with_focus(TarvelApp& app, const vesk_ui::event::Key& key, vesk_ui::EventContext& ctx,
                    vesk_actions::ActionContext& actions, double scale) {
    using vesk_ui::event::NamedKey;
    const bool line_break = key.is(NamedKey::Enter) && key.mods.shift && app.input_focus == InputFocus::CommitMessage;
    if (key.is(NamedKey::Enter) && !line_break) {
        switch (app.input_focus) {
        case InputFocus::RepoPath: open_repository_from_input(app); break;
        case InputFocus::BranchName: create_branch_from_input(app); break;
        case InputFocus::CommitMessage:
            if (const auto made = commit_from_input(app); made && *made)
                app.typing_after_commit = app.input_focus == InputFocus::None;
            break;
        case InputFocus::None: break;
        }
        return true;
    }
    if (key.is(NamedKey::Escape)) {
        focus_text_input(app, InputFocus::None);
        return true;
    }
    vesk_ui::widgets::TextInput* input = focused_input(app);
    return input && forward_event_to_input(*input, vesk_ui::event::Event{key}, ctx, actions, scale);
}

// ArrowDown / ArrowUp on the Changes and History screens; false for every other key.
bool arrow_key(TarvelApp& app, const vesk_ui::event::Key& key) {
    using vesk_ui::event::NamedKey;
    const bool down = key.is(NamedKey::ArrowDown), up = key.is(NamedKey::ArrowUp);
    if (!down && !up) return false;
    if (app.screen == Screen::Changes) {
        move_change_selection(app, down ? 1 : -1);
        return true;
    }
    if (app.screen == Screen::History) {
        if (down && app.history_selection + 1 < app.snapshot.history.size()) {
            ++app.history_selection;
            app.detail_scroll = 0;
        } else if (up) {
            if (app.history_selection > 0) --app.history_selection;
            app.detail_scroll = 0;
        }
        // The selection stays in view, in the list as the last frame laid it out.
        if (const Rect& list = app.painted.history_list_rect; !list.empty())
            app.history_scroll = history_scroll_showing(app.history_scroll, list.height(),
                                                        app.painted.metrics.history, app.history_selection);
        return true;
    }
    return false;
}

}  // namespace

bool handle_key_press(TarvelApp& app, const vesk_ui::event::Key& key, vesk_ui::EventContext& ctx,
                      vesk_actions::ActionContext& actions, app_state::StateDocument& document, double scale) {
    using vesk_ui::event::NamedKey;
    if (app.input_focus != InputFocus::None) return key_with_focus(app, key, ctx, actions, scale);
    if (shows_no_repository(app.workspace)) return false;
    if (app.typing_after_commit) {
        // Escape leaves the box; whatever else was typed was meant for it.
        if (key.is(NamedKey::Escape)) app.typing_after_commit = false;
        return true;
    }
    const bool flap_over = narrow_with_open_flap(app);
    if (flap_over && key.is(NamedKey::Escape)) {
        app.flap.explicit_target = vesk_ui::widgets::FlapTarget::Closed;
        return true;
    }
    if (flap_over) {
        arrow_key(app, key);
        return true;  // everything else does nothing while the flap covers the window
    }
    if (const std::string* c = key.character()) {
        if (*c == "1") show_screen(app, Screen::Changes);
        else if (*c == "2") show_screen(app, Screen::History);
        else if (*c == "3") show_screen(app, Screen::Branches);
        else if (*c == "d") toggle_diff_layout(app, document);
        else return false;
        return true;
    }
    return arrow_key(app, key);
}

void handle_wheel(TarvelApp& app, const vesk_ui::event::Wheel& wheel, double scale) {
    const double d = wheel.unit == vesk_ui::event::Wheel::Unit::Lines ? wheel.dy * 36 : wheel.dy / scale;
    const Rect& b = app.bounds_rect;
    const double px = app.pointer.x;
    const double content_height = b.height() - app.painted.header_height;
    switch (app.screen) {
    case Screen::Branches: return;
    case Screen::Changes: {
        if (px < b.x0 + flap_width && is_flap_open(app)) {
            const double beyond = app.painted.change_list_content_height - app.painted.change_list_rect.height();
            app.changes_scroll = std::clamp(app.changes_scroll - d, 0.0, std::max(beyond, 0.0));
            return;
        }
        const FileDiff* diff = selected_file_diff(app);
        // Wrapped lines take more rows than the diff has lines; the limit reaches the last of them.
        const std::size_t rows = diff ? std::max(diff->lines.size(), app.painted.diff_content_rows) : 0;
        const double content = diff ? app.painted.metrics.diff.row_height * static_cast<double>(rows) + 8 : 0;
        const double visible = content_height - app.painted.metrics.diff_header_height;
        app.diff_scroll = std::clamp(app.diff_scroll - d, 0.0, std::max(content - visible, 0.0));
        return;
    }
    case Screen::History: {
        // The list as the last frame painted it, so the wheel scrolls what is under the pointer.
        const Rect& list = app.painted.history_list_rect;
        if (!list.empty() && px >= list.x0 && px < list.x1) {
            const HistoryRowMetrics& m = app.painted.metrics.history;
            const double row = m.row_height + m.row_gap;
            const double content = row * static_cast<double>(app.snapshot.history.size()) + 8;
            app.history_scroll = std::clamp(app.history_scroll - d, 0.0, std::max(content - content_height, 0.0));
        } else {
            // The detail stops at its end. A long message laid out to the view's bottom only still
            // reaches past it by what follows the message, so each turn goes on further.
            const double beyond = app.painted.detail_content_height - app.painted.detail_rect.height();
            app.detail_scroll = std::clamp(app.detail_scroll - d, 0.0, std::max(beyond, 0.0));
        }
        return;
    }
    }
}

void handle_primary_press(TarvelApp& app, const vesk_ui::event::PointerButton& press, vesk_ui::EventContext& ctx,
                          vesk_actions::ActionContext& actions, app_state::StateDocument& document, double scale) {
    const double x = app.pointer.x, y = app.pointer.y;
    const vesk_ui::event::Event event{press};
    app.typing_after_commit = false;
    if (shows_no_repository(app.workspace)) {
        if (!app.painted.open_button_rect.empty() && rect_hit(app.painted.open_button_rect, x, y)) {
            open_repository_from_input(app);
        } else if (rect_hit(app.painted.path_input_rect, x, y)) {
            focus_text_input(app, InputFocus::RepoPath);
            forward_event_to_input(app.path_input, event, ctx, actions, scale);
        } else {
            focus_text_input(app, InputFocus::None);
        }
        return;
    }
    if (app.screen == Screen::Changes && rect_hit(app.commit_input.placed(), x, y)) {
        focus_text_input(app, InputFocus::CommitMessage);
        forward_event_to_input(app.commit_input, event, ctx, actions, scale);
        return;
    }
    if (app.screen == Screen::Branches && rect_hit(app.painted.branch_input_rect, x, y)) {
        focus_text_input(app, InputFocus::BranchName);
        forward_event_to_input(app.branch_input, event, ctx, actions, scale);
        return;
    }
    focus_text_input(app, InputFocus::None);
    handle_pointer(app, document, x, y);
}

// A primary press made on a picture that a reload has replaced since: where what it pressed still
// means the same it acts, else the status line says that nothing was done. Never silently dropped.
void handle_press_on_replaced_picture(TarvelApp& app, const vesk_ui::event::PointerButton& press,
                                      vesk_ui::EventContext& ctx, vesk_actions::ActionContext& actions,
                                      app_state::StateDocument& document, double scale) {
    const double x = app.pointer.x, y = app.pointer.y;
    // The inputs stand where they stood, whatever the lists hold.
    if (!shows_no_repository(app.workspace) &&
        ((app.screen == Screen::Changes && rect_hit(app.commit_input.placed(), x, y)) ||
         (app.screen == Screen::Branches && rect_hit(app.painted.branch_input_rect, x, y)))) {
        handle_primary_press(app, press, ctx, actions, document, scale);
        return;
    }
    focus_text_input(app, InputFocus::None);
    const bool made_on_replaced =
        app.replaced_frame && (!ctx.frame_seen || *ctx.frame_seen >= app.replaced_frame->targets_since);
    if (made_on_replaced) {
        // Acting may reload again and replace the records; the press reads its own copy.
        const PaintedFrame seen = *app.replaced_frame;
        if (press_on_replaced_frame(app, seen, document, x, y)) return;
    }
    show_failure(app, ErrorChain::message(std::string(view_changed_text)), FailureOrigin::Local);
}

namespace {

// A reload moves rows: input made while an older snapshot was on screen was aimed at rows that
// may now be elsewhere or gone.
bool made_before_snapshot_shown(const TarvelApp& app, const vesk_ui::EventContext& ctx) {
    if (app.drawn_generation != app.snapshot_generation) return true;  // not drawn at all yet
    return ctx.frame_seen && *ctx.frame_seen < app.first_frame_of_snapshot;
}

bool acts_on_rows(const TarvelApp& app, const vesk_ui::event::Event& event) {
    namespace ev = vesk_ui::event;
    if (const auto* button = std::get_if<ev::PointerButton>(&event)) return button->pressed;
    if (std::holds_alternative<ev::Wheel>(event)) return true;
    // Typing into an input, the screen keys and Escape mean the same on any snapshot; the arrows
    // move the selection from wherever the reload put it.
    if (const auto* key = std::get_if<ev::Key>(&event))
        return key->pressed && app.input_focus == InputFocus::None &&
               (key->is(ev::NamedKey::ArrowUp) || key->is(ev::NamedKey::ArrowDown));
    return false;
}

// Coming back to the window after working elsewhere (a checkout in a terminal, say) shows the
// repository as it is now; there is no timer or watcher that would notice it otherwise.
void note_window_presence(TarvelApp& app, bool present) {
    if (!present) {
        app.left_by_user = true;
        app.typing_after_commit = false;
        return;
    }
    // Focus and visibility often come back together; the first of them reloads.
    if (std::exchange(app.left_by_user, false)) reload_on_return(app);
}

// A paste whose text the clipboard's owner never sent: said, not silently dropped.
void report_unread_paste(TarvelApp& app) {
    bool failed = false;
    for (vesk_ui::widgets::TextInput* input : {&app.commit_input, &app.branch_input, &app.path_input})
        failed |= input->take_paste_failure();
    if (failed) show_failure(app, ErrorChain::message(std::string(clipboard_unread_text)), FailureOrigin::Local);
}

}  // namespace

}  // namespace tarvel

// ---- the widget operations of TarvelApp ------------------------------------------------------

namespace tarvel::app {

void TarvelApp::frame_update(app_state::StateDocument& document) {
    poll_remote_job(*this);
    poll_reload(*this);
    sync_view_settings(view_settings, settings_written, keep_state_settings, document);
    follow_state(*this);
}

std::expected<vesk_ui::layout::NodeId, vesk_ui::layout::LayoutError> TarvelApp::root_layout_node(
    vesk_ui::layout::LayoutTree& tree) {
    using vesk_ui::layout::Dimension;
    return tree.new_leaf({Dimension::percent(100), Dimension::percent(100)});
}

void TarvelApp::apply_layout(const vesk_ui::layout::LayoutTree& tree, vesk_ui::layout::NodeId node,
                             vesk_ui::Point parent_origin) {
    const auto& l = tree.layout(node);
    const double x0 = parent_origin.x + l.location.x, y0 = parent_origin.y + l.location.y;
    bounds_rect = {x0, y0, x0 + l.size.w, y0 + l.size.h};
    sync_flap_layout(*this);
}

void TarvelApp::draw(vesk_ui::scene::Scene& scene, const vesk_ui::Affine& transform,
                     vesk_ui::text::TextRenderer& renderer, const vesk_ui::theme::Theme& theme,
                     vesk_ui::FrameContext& frame) {
    follow_state(*this);
    if (drawn_generation != snapshot_generation) {
        drawn_generation = snapshot_generation;
        first_frame_of_snapshot = frame.number;
    }
    painted.frame_number = frame.number;
    // A hover or a step of an animation paints the same targets again; a press made on any of
    // those frames is answered alike.
    const PaintedFrame before = painted;
    const PaintContext pc{scene, renderer, transform, theme};
    if (shows_no_repository(workspace)) paint_no_repository_card(*this, pc, frame);
    else paint_repository_frame(*this, pc, frame);
    painted.targets_since =
        before.targets_since != 0 && same_press_targets(before, painted) ? before.targets_since : frame.number;
}

void TarvelApp::handle_event(const vesk_ui::event::Event& event, vesk_ui::EventContext& ctx,
                             vesk_actions::ActionContext& actions, double scale) {
    namespace ev = vesk_ui::event;
    // The document arrives with every event from the window and the harness; a scratch one
    // keeps a stray caller from crashing (its dispatches then go nowhere).
    std::optional<app_state::State> scratch;
    if (!ctx.document) scratch.emplace();
    app_state::StateDocument& document = ctx.document ? *ctx.document : scratch->document();
    follow_state(*this);
    if (made_before_snapshot_shown(*this, ctx) && acts_on_rows(*this, event)) {
        // Wheel turns and arrows made then are dropped; a press is answered.
        const auto* button = std::get_if<ev::PointerButton>(&event);
        if (button && button->pressed && button->button == ev::Button::Primary) {
            pointer = {button->pos.x / scale, button->pos.y / scale};
            handle_press_on_replaced_picture(*this, *button, ctx, actions, document, scale);
            ctx.set_handled();
        }
        follow_state(*this);
        return;
    }

    if (const auto* key = std::get_if<ev::Key>(&event)) {
        if (key->pressed && handle_key_press(*this, *key, ctx, actions, document, scale)) ctx.set_handled();
    } else if (const auto* move = std::get_if<ev::PointerMove>(&event)) {
        pointer = {move->pos.x / scale, move->pos.y / scale};
        update_pointer_hover(*this, pointer.x, pointer.y);
        forward_pointer_to_inputs(*this, event, ctx, actions, scale);
    } else if (const auto* wheel = std::get_if<ev::Wheel>(&event)) {
        handle_wheel(*this, *wheel, scale);
        ctx.set_handled();
    } else if (const auto* button = std::get_if<ev::PointerButton>(&event)) {
        if (!button->pressed) {
            forward_pointer_to_inputs(*this, event, ctx, actions, scale);
        } else if (button->button == ev::Button::Primary) {
            pointer = {button->pos.x / scale, button->pos.y / scale};
            handle_primary_press(*this, *button, ctx, actions, document, scale);
            ctx.set_handled();
        }
    } else if (const auto* focus = std::get_if<ev::WindowFocus>(&event)) {
        note_window_presence(*this, focus->focused);
    } else if (const auto* visible = std::get_if<ev::WindowVisible>(&event)) {
        note_window_presence(*this, visible->visible);
    } else if (std::holds_alternative<ev::ClipboardArrived>(event)) {
        forward_pointer_to_inputs(*this, event, ctx, actions, scale);
    }
    report_unread_paste(*this);
    follow_state(*this);
}

std::optional<vesk_ui::action_host::PendingRecord> TarvelApp::take_pending_action() {
    return action_host.take_pending();
}

// A return check in flight keeps frames coming, as a remote job does: its result is put in place
// by the next frame's update.
bool TarvelApp::needs_frame() const {
    return flap_moving(*this) || remote_operation_running(*this) || reload_pending(*this);
}

std::optional<vesk_actions::operation::ProgressRecord> TarvelApp::poll_remote_action(
    const vesk_actions::operation::CompletionToken& token) {
    return tarvel::poll_remote_action(*this, token);
}

}  // namespace tarvel::app
