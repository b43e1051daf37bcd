/*
 * Lays out and paints the header band at the top of the window. header_metrics measures the tabs
 * and toolbar and places them, header_form picks one, two or three rows by how much room the title
 * keeps, and paint_header_band paints title and status, tabs and toolbar into those rows. Each
 * painter records the rectangles it drew in app.painted for hit testing and for the failure card.
 * It also supplies the status line's text and the scrim over content while the narrow layout's
 * flap shows.
 */
#include "ui/header_band.hpp"

#include "app/command_runner.hpp"
#include "app/remote_operations.hpp"
#include "ui/narrow_layout.hpp"

#include <vesk_i18n/i18n.hpp>
#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarvel {

using vesk_ui::paint::fill_rect;
using vesk_ui::paint::fill_round;
using vesk_ui::surface::card;
using vesk_ui::surface::edge_on;

namespace {

constexpr double side_margin = 20;
constexpr double toggle_room = 44;  // title block shift that makes room for the navigation toggle
constexpr double gap = 12;
constexpr double tab_gap = 6;
constexpr double tab_card_pad = 6;  // the tab card reaches this far past the first and last tab
constexpr double tab_label_pad = 4;  // least room each side of a label squeezed into a narrow tab
constexpr double single_row_min_title = 96;
constexpr double shared_row_min_title = 40;
constexpr float title_size = 15, status_size = 11.5, tab_size = 13, toolbar_size = 12, branch_pill_size = 14;
// Scrim opacity with the flap fully revealed; it scales down with the reveal.
constexpr double scrim_alpha = 0.86;
// A reveal at or below this paints no scrim.
constexpr double flap_visible = 0.001;

// Order in which tabs are measured, painted and hit-zoned; its indexes match tab_widths.
const Screen screen_order[3] = {Screen::Changes, Screen::History, Screen::Branches};

double centred_x(double left, double width, double text_width) { return left + (width - text_width) / 2; }

struct TabRow {
    std::array<double, 3> widths;
    double total;  // T of the row: the widths and the two gaps
};

// The tabs in a row of their own, from `left`: as measured, unless their card would pass the
// right margin (below about 350 wide), when they share out the room there is.
TabRow tabs_in_own_row(const HeaderMetrics& m) {
    const double measured = m.tab_widths[0] + m.tab_widths[1] + m.tab_widths[2];
    // Room between the margins after the card's padding at both ends and the two gaps.
    const double room = m.right - m.left - 2 * tab_card_pad - 2 * tab_gap;
    TabRow row{m.tab_widths, m.tabs_width};
    if (measured <= room) return row;
    // Otherwise every tab shrinks by the same share. Example: 300 of room for 360 measured gives
    // 5/6, widths summing to 300 and a total of 312 with the gaps; no room at all gives zero
    // widths.
    const double share = std::max(room, 0.0) / measured;
    for (double& width : row.widths) width *= share;
    row.total = measured * share + 2 * tab_gap;
    return row;
}

}  // namespace

std::string_view screen_tab_label(Screen screen) {
    switch (screen) {
    case Screen::Changes: return "Changes";
    case Screen::History: return "History";
    case Screen::Branches: return "Branches & Remotes";
    }
    // Reached only for a value outside the three screens.
    return "Changes";
}

std::array<double, 3> measure_screen_tabs(const TextRenderer& renderer, bool compact) {
    std::array<double, 3> widths{};
    // Each width is the label's measured width plus padding: 16 in the compact layout, 28
    // otherwise.
    for (std::size_t i = 0; i < 3; ++i)
        widths[i] =
            renderer.measure_weighted(screen_tab_label(screen_order[i]), tab_size, 1).width + (compact ? 16 : 28);
    return widths;
}

HeaderMetrics header_metrics(const TarvelApp& app, const TextRenderer& renderer) {
    const Rect& b = app.bounds_rect;
    HeaderMetrics m;
    m.compact = b.width() < compact_width_limit;
    m.tab_widths = measure_screen_tabs(renderer, m.compact);
    m.tabs_width = m.tab_widths[0] + m.tab_widths[1] + m.tab_widths[2] + 2 * tab_gap;
    // The layout switch is two equal halves sized by the longer of its labels plus 24, with 6
    // added.
    m.switch_width =
        2 * (std::max(measure_toolbar_label(renderer, "Unified"), measure_toolbar_label(renderer, "Split")) + 24) + 6;
    m.toggle_width = measure_toolbar_label(renderer, "Syntax") + 24;
    m.left = b.x0 + side_margin;
    m.right = b.x1 - side_margin;
    // The narrow layout moves the title right by toggle_room to clear the navigation toggle.
    m.title_left = is_narrow_layout(app) ? m.left + toggle_room : m.left;
    // The toolbar ends at the right margin: the switch, a gap, then the syntax toggle.
    m.toolbar_left = m.right - (m.switch_width + gap + m.toggle_width);
    m.control_height = std::max(font_line_height(renderer, 13, 1) + 14, 32.0);
    // The first row fits the title and status lines with their padding, at least a control plus 12
    // and at least 56.
    m.first_row =
        std::max({font_line_height(renderer, title_size, 3) + 9 + 3 + plain_line_height(renderer, status_size) + 9,
                  m.control_height + 12, 56.0});
    m.tabs_row = std::max(m.control_height + 12, 44.0);
    // Where the title must stop when it shares its row with the toolbar only; with the tabs in
    // that row as well it must stop 8 before them.
    m.title_limit_shared = m.toolbar_left - gap;
    m.tabs_left_single = m.title_limit_shared - (m.tabs_width + gap);
    m.title_limit_single = m.tabs_left_single - 8;
    return m;
}

HeaderForm header_form(const HeaderMetrics& m) {
    // Single row when the title keeps 96 beside tabs and toolbar, two rows when it keeps 40 beside
    // the toolbar alone, otherwise three. Example: title_left 20 with limits 100 and 400 gives 80,
    // too little, then 380, so two rows.
    if (m.title_limit_single - m.title_left >= single_row_min_title) return HeaderForm::SingleRow;
    if (m.title_limit_shared - m.title_left >= shared_row_min_title) return HeaderForm::TwoRows;
    return HeaderForm::ThreeRows;
}

double header_height_of(const HeaderMetrics& m, HeaderForm form) {
    switch (form) {
    case HeaderForm::SingleRow: return m.first_row;
    case HeaderForm::TwoRows: return m.first_row + m.tabs_row;
    // The title row, the tabs row and a toolbar row as tall as the first.
    case HeaderForm::ThreeRows: return 2 * m.first_row + m.tabs_row;
    }
    return m.first_row;
}

StatusLine status_line_for(const TarvelApp& app, const Theme& theme) {
    // While a remote job runs its text comes first; a status message kept past the job is appended
    // in the danger colour, with the failure detail, or the message itself, as the text the
    // failure card shows.
    if (remote_operation_running(app)) {
        std::string running = vesk_i18n::I18nManager::lookup("git-remote-running");
        if (app.status_outlives_remote_job && app.status_message)
            return {running + " " + *app.status_message, theme.colors.danger,
                    app.status_failure ? failure_detail_text(*app.status_failure) : *app.status_message};
        return {std::move(running), theme.colors.text_secondary, {}};
    }
    if (app.status_message)
        return {*app.status_message, theme.colors.danger,
                app.status_failure ? failure_detail_text(*app.status_failure) : *app.status_message};
    // With no message, the count of staged, unstaged and untracked entries: "1 pending change", "3
    // pending changes". An empty failure text means no card.
    const auto n = app.snapshot.staged.size() + app.snapshot.unstaged.size() + app.snapshot.untracked.size();
    return {fmt::format("{} pending change{}", n, n == 1 ? "" : "s"), theme.colors.text_secondary, {}};
}

void paint_header_band(TarvelApp& app, const PaintContext& pc) {
    const Rect& b = app.bounds_rect;
    const HeaderMetrics m = header_metrics(app, pc.renderer);
    const HeaderForm form = header_form(m);
    const double h = header_height_of(m, form);
    // Recorded for the failure card, which is placed under the header.
    app.painted.header_height = h;
    fill_rect(pc.scene, pc.transform, {b.x0, b.y0, b.x1, b.y0 + h}, pc.theme.colors.surface);
    draw_hline(pc, edge_on(pc.theme.colors.surface), b.y0 + h, b.x0, b.x1);

    if (is_narrow_layout(app)) {
        const double top = b.y0 + (m.first_row - m.control_height) / 2;
        app.painted.nav_toggle_rect = {b.x0 + 12, top, b.x0 + 12 + m.control_height, top + m.control_height};
        paint_navigation_toggle(app, pc, app.painted.nav_toggle_rect);
    } else {
        // Emptied so no stale toggle rectangle catches clicks in the wide layout.
        app.painted.nav_toggle_rect = {};
    }
    // Cleared before the tabs push this frame's zones.
    app.painted.tab_zones.clear();

    const Rect row1{b.x0, b.y0, b.x1, b.y0 + m.first_row};
    const Rect row2{b.x0, b.y0 + m.first_row, b.x1, b.y0 + m.first_row + m.tabs_row};
    // Used by the three-row form alone, where it is first_row tall.
    const Rect row3{b.x0, b.y0 + m.first_row + m.tabs_row, b.x1, b.y0 + h};
    const double L = m.control_height;
    // Used by the two- and three-row forms; the single row keeps the measured widths, which
    // header_form has already let fit.
    const TabRow tabs = tabs_in_own_row(m);
    switch (form) {
    case HeaderForm::SingleRow:
        paint_status_bar(app, pc, row1, m.title_left, m.title_limit_single);
        paint_screen_tabs(app, pc, row1, m.tab_widths, m.tabs_width, m.tabs_left_single + tab_gap, L);
        paint_diff_toolbar(app, pc, row1, m.toolbar_left, m.switch_width, m.toggle_width, L);
        break;
    case HeaderForm::TwoRows:
        paint_status_bar(app, pc, row1, m.title_left, m.title_limit_shared);
        paint_diff_toolbar(app, pc, row1, m.toolbar_left, m.switch_width, m.toggle_width, L);
        paint_screen_tabs(app, pc, row2, tabs.widths, tabs.total, m.left + tab_card_pad, L);
        break;
    case HeaderForm::ThreeRows:
        // Alone in its row, the title may reach the right margin.
        paint_status_bar(app, pc, row1, m.title_left, m.right);
        paint_screen_tabs(app, pc, row2, tabs.widths, tabs.total, m.left + tab_card_pad, L);
        paint_diff_toolbar(app, pc, row3, m.toolbar_left, m.switch_width, m.toggle_width, L);
        break;
    }
}

// Filled with the accent and white bars while the flap is open, a card with secondary bars
// otherwise. The three bars are 2 high and 6 apart, a block 14 high centred in the rectangle.
void paint_navigation_toggle(const TarvelApp& app, const PaintContext& pc, const Rect& r) {
    Color bars = pc.theme.colors.text_secondary;
    if (is_flap_open(app)) {
        fill_round(pc.scene, pc.transform, r, 8, pc.theme.colors.accent);
        bars = Color::white();
    } else {
        card(pc.scene, pc.transform, r, 8, pc.theme.colors.background);
    }
    const double m = r.y0 + (r.height() - 14) / 2;
    for (int k = 0; k < 3; ++k)
        fill_round(pc.scene, pc.transform, {r.x0 + 8, m + 6 * k, r.x1 - 8, m + 6 * k + 2}, 1, bars);
}

void paint_status_bar(TarvelApp& app, const PaintContext& pc, const Rect& row, double left, double limit) {
    // Title and status share the width `a`, at least 40 even when the limit leaves less.
    const double a = std::max(limit - left, 40.0);
    const double title_h = font_line_height(pc.renderer, title_size, 3);
    const double status_h = plain_line_height(pc.renderer, status_size);
    const std::string name = pc.renderer.elide_to_width_weighted(app.snapshot.name, title_size, 3, a);
    const double nw = pc.renderer.measure_weighted(name, title_size, 3).width;
    // Top of the title, centring the title, a 3-pixel gap and the status line in the row.
    const double g = row.y0 + (row.height() - (title_h + 3 + status_h)) / 2;
    draw_weighted_text(pc, name, pc.theme.colors.text_primary, 3, title_size, left, g);

    double block_right = left + nw;
    const double px = left + nw + 8;
    const double pw = measure_pill(pc.renderer, app.snapshot.head, branch_pill_size);
    // The head's pill is drawn only when it fits before `limit`; otherwise the name stands alone.
    if (px + pw <= limit) {
        const double py = g + (title_h - pill_height(pc.renderer, branch_pill_size)) / 2;
        paint_pill(pc, app.snapshot.head, Color::white(), pc.theme.colors.accent, PillForm::Filled, px, py,
                   branch_pill_size);
        block_right = px + pw;
    }

    StatusLine status = status_line_for(app, pc.theme);
    app.painted.status_line_text = status.text;
    // Recorded for the failure card, which shows when this is not empty.
    app.painted.status_line_failure = status.failure;
    const std::string shown = pc.renderer.elide_to_width(status.text, status_size, a);
    const double sy = g + title_h + 3;
    draw_plain_text(pc, shown, status.color, status_size, left, sy);
    // The hover area spans the whole width a, not just the shown text.
    app.painted.status_text_rect = {left, sy, left + a, sy + status_h};
    const double status_w = pc.renderer.measure(shown, status_size).width;
    // Spans the title block or the status text, whichever reaches further right.
    app.painted.header_rect = {left, row.y0, std::max(block_right, left + status_w), row.y1};
}

void paint_screen_tabs(TarvelApp& app, const PaintContext& pc, const Rect& row, const std::array<double, 3>& widths,
                       double tabs_width, double c, double L) {
    // Centres the control height L in the row; `c` is the first tab's left, and the card reaches
    // tab_card_pad beyond both ends.
    const double y = row.y0 + (row.height() - L) / 2;
    card(pc.scene, pc.transform, {c - tab_card_pad, y, c + tabs_width + tab_card_pad, y + L}, 9,
         pc.theme.colors.background);
    for (std::size_t i = 0; i < 3; ++i) {
        const Screen screen = screen_order[i];
        const double m = widths[i];
        Color label = pc.theme.colors.text_secondary;
        // The current screen's tab is filled with the accent and labelled in white.
        if (app.screen == screen) {
            fill_round(pc.scene, pc.transform, {c, y, c + m, y + L}, 7, pc.theme.colors.accent);
            label = Color::white();
        }
        // Tabs narrowed to fit the window elide their labels to stay inside them.
        std::string text(screen_tab_label(screen));
        double tw = pc.renderer.measure_weighted(text, tab_size, 1).width;
        if (tw > m - 2 * tab_label_pad) {
            text = pc.renderer.elide_to_width_weighted(text, tab_size, 1, std::max(m - 2 * tab_label_pad, 0.0));
            tw = pc.renderer.measure_weighted(text, tab_size, 1).width;
        }
        draw_weighted_text(pc, text, label, 1, tab_size, centred_x(c, m, tw),
                           centered_text_y(pc.renderer, text, 1, tab_size, y, L));
        app.painted.tab_zones.push_back({screen, {c, y, c + m, y + L}});
        // Each next tab starts one gap after this one's width.
        c += m + tab_gap;
    }
}

void paint_diff_toolbar(TarvelApp& app, const PaintContext& pc, const Rect& row, double X, double S, double Y,
                        double L) {
    // X is the switch's left, S its width, Y the syntax toggle's width and L the control height.
    const double y = row.y0 + (row.height() - L) / 2;
    const double half = S / 2;
    card(pc.scene, pc.transform, {X, y, X + S, y + L}, 9, pc.theme.colors.background);
    const bool split = app.view_settings.diff_layout == DiffLayout::Split;
    // The accent segment covers the selected half, inset 3 from the card's outer edges.
    const Rect segment = split ? Rect{X + half, y + 3, X + S - 3, y + L - 3} : Rect{X + 3, y + 3, X + half, y + L - 3};
    fill_round(pc.scene, pc.transform, segment, 7, pc.theme.colors.accent);
    const std::string_view labels[2] = {"Unified", "Split"};
    for (int i = 0; i < 2; ++i) {
        // Label 1 (Split) is selected when the layout is split, label 0 otherwise.
        const bool selected = (i == 1) == split;
        const double tw = measure_toolbar_label(pc.renderer, labels[i]);
        draw_weighted_text(pc, labels[i], selected ? Color::white() : pc.theme.colors.text_secondary, 1, toolbar_size,
                           X + half * i + (half - tw) / 2,
                           centered_text_y(pc.renderer, labels[i], 1, toolbar_size, y, L));
    }
    app.painted.layout_switch_rect = {X, y, X + S, y + L};

    // The syntax toggle sits 12 right of the switch, the same gap header_metrics reserved.
    const Rect toggle{X + S + 12, y, X + S + 12 + Y, y + L};
    Color label = pc.theme.colors.text_secondary;
    if (app.view_settings.syntax_highlight) {
        fill_round(pc.scene, pc.transform, toggle, 9, pc.theme.colors.accent);
        label = Color::white();
    } else {
        card(pc.scene, pc.transform, toggle, 9, pc.theme.colors.background);
    }
    const double tw = measure_toolbar_label(pc.renderer, "Syntax");
    draw_weighted_text(pc, "Syntax", label, 1, toolbar_size, centred_x(toggle.x0, Y, tw),
                       centered_text_y(pc.renderer, "Syntax", 1, toolbar_size, y, L));
    app.painted.syntax_toggle_rect = toggle;
}

void paint_flap_scrim(const TarvelApp& app, const PaintContext& pc, const Rect& content) {
    if (!is_narrow_layout(app)) return;
    const double r = app.flap.reveal();
    if (r <= flap_visible) return;
    // Covers from the window's top, header included, to the content's bottom, darker as the flap
    // reveals: a reveal of 0.5 gives alpha 0.43.
    fill_rect(pc.scene, pc.transform, {content.x0, app.bounds_rect.y0, content.x1, content.y1},
              Color::black(static_cast<float>(scrim_alpha * r)));
}

}  // namespace tarvel
