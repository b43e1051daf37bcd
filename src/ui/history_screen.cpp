/*
 * Paints the History screen: the scrolling list of commits with its lane graph, and the detail
 * panel of one commit. paint_history_list caps the graph to a third of the row width, strokes
 * every edge under a clip that ends at the graph column, marks the rows whose lanes pass that
 * edge, then paints only the rows that overlap the rectangle while still recording a rectangle for
 * every row. Row positions come from row_top, and history_scroll_showing repeats the same
 * row_height plus row_gap pitch without the rectangle offset, so the two must stay in step.
 * paint_commit_detail stacks the summary, author, labelled rows, body and changed files down from
 * a scrolled y and returns the height it laid out.
 */
#include "ui/history_screen.hpp"

#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarvel {

using vesk_ui::paint::fill_rect;
using vesk_ui::paint::fill_round;
using vesk_ui::scene::Cap;
using vesk_ui::scene::Join;
using vesk_ui::scene::Path;
using vesk_ui::surface::edge_on;
using vesk_ui::text::TextStyle;
using vesk_ui::tokens::colors::Colors;

namespace {

// Distance between lane centres. lane_centre_x, history_shown_lanes, history_text_column and the
// graph clip all use it, so lane n sits at x0 + 25 + 18n; lane 2, for example, is at x0 + 61.
constexpr double lane_spacing = 18;
constexpr double first_lane_centre = 25;
// Gap between the last shown lane and the text column. It is also taken off the graph's share of
// the row before lanes are counted.
constexpr double text_column_pad = 30;
// graph_right is x0 + 16 + 18·shown. That is 9 right of the last shown lane's centre and 9 left of
// the first hidden one. So dots of radius up to 6.5 in shown lanes fit, and the dots of hidden
// lanes fail the cx + r <= graph_right test.
constexpr double graph_left_pad = 16;
// The graph never takes more than this share of a row: the summary, author and date keep the rest.
constexpr double graph_share = 1.0 / 3;
constexpr float cut_mark_size = 11;
// Space between the row's right edge and the short id. It is also the right limit for the summary
// under pills and for the time text.
constexpr double id_right_margin = 14;
// Merge commits get the larger dot, with a hole of merge_hole_radius filled in the background
// colour.
constexpr double dot_radius = 5, merge_dot_radius = 6.5, merge_hole_radius = 2;
constexpr double edge_width = 2;
constexpr float pill_size = 12, summary_size = 13, author_size = 12, time_size = 11.5, id_size = 12;

// The single ellipsis character drawn at the graph's edge on cut rows.
constexpr std::string_view cut_mark_ellipsis = "\u2026";
// What git status says of a branch without commits.
constexpr std::string_view no_commits_text = "No commits yet";

struct PillColors {
    Color text, fill;
};

// Head and remote branches use white text. Tags use the background colour on a mostly opaque
// warning fill.
PillColors ref_pill_colors(const Theme& theme, RefKind kind) {
    const auto& c = theme.colors;
    switch (kind) {
    case RefKind::Head: return {Color::white(), c.accent};
    case RefKind::Branch: return {c.text_primary, c.accent_soft};
    case RefKind::RemoteBranch: return {Color::white(), c.success.with_alpha8(60)};
    case RefKind::Tag: return {c.background, c.warning.with_alpha8(220)};
    }
    // Reached only if kind holds a value that none of the cases name; it falls back to the Branch
    // colours.
    return {c.text_primary, c.accent_soft};
}

// Top of row n in screen space: rows follow from rect.y0 at a pitch of row_height + row_gap,
// shifted up by scroll. For example, with a row height of 68, a gap of 4 and a scroll of 100, row
// 3 starts at y0 + 116.
double row_top(const Rect& rect, const HistoryRowMetrics& m, double scroll, std::size_t row) {
    return rect.y0 - scroll + static_cast<double>(row) * (m.row_height + m.row_gap);
}

// Runs before any row is painted, so the commit dots cover the ends of the edges.
void paint_edges(const PaintContext& pc, const Rect& rect, const HistoryRowMetrics& m, double scroll,
                 const HistoryGraph& graph, double graph_right) {
    // The clip stops at graph_right, so edges in hidden lanes never reach into the text column.
    pc.scene.push_clip(pc.transform, Path::rect({rect.x0, rect.y0, graph_right, rect.y1}));
    for (const GraphEdge& e : graph.edges) {
        const double yf = row_top(rect, m, scroll, e.from_row) + m.row_height / 2;
        const double yt = row_top(rect, m, scroll, e.to_row) + m.row_height / 2;
        // An edge is skipped only when its whole span lies more than a row above or below the
        // view. An edge that crosses the whole view is still drawn.
        if (std::max(yf, yt) < rect.y0 - m.row_height || std::min(yf, yt) > rect.y1 + m.row_height) continue;
        const double xf = lane_centre_x(rect.x0, e.from_lane), xt = lane_centre_x(rect.x0, e.to_lane);
        Path path;
        path.move_to(xf, yf);
        // Within the same lane the edge is a straight line. Otherwise it is an S-curve whose two
        // control points sit at the vertical midpoint, so it leaves its start and reaches its end
        // vertically.
        if (std::abs(xf - xt) < 0.5) {
            path.line_to(xt, yt);
        } else {
            const double mid = (yf + yt) / 2;
            path.cubic_to(xf, mid, xt, mid, xt, yt);
        }
        // The colour comes from the higher of the two lanes, so a branch-off or merge edge takes
        // the side lane's colour.
        pc.scene.stroke({edge_width, Join::Round, Cap::Round}, pc.transform,
                        lane_color(pc.theme, std::max(e.from_lane, e.to_lane)), path);
    }
    pc.scene.pop_clip();
}

// Rows whose dot or a passing edge lies in a lane beyond the capped graph column.
std::vector<bool> rows_cut_off(const HistoryGraph& graph, std::size_t rows, std::uint64_t shown_lanes) {
    // Rows past the end of graph.rows stay false.
    std::vector<bool> cut(rows, false);
    for (std::size_t i = 0; i < rows && i < graph.rows.size(); ++i)
        if (graph.rows[i] >= shown_lanes) cut[i] = true;
    for (const GraphEdge& e : graph.edges) {
        // Edges that stay within the shown lanes mark nothing.
        if (std::max(e.from_lane, e.to_lane) < shown_lanes) continue;
        const std::size_t hi = std::max(e.from_row, e.to_row);
        // Marks every row the edge spans, both ends included, and stops at rows. For example, an
        // edge in lane 7 from row 2 to row 5, with 4 lanes shown, marks rows 2 to 5.
        for (std::size_t r = std::min(e.from_row, e.to_row); r <= hi && r < rows; ++r) cut[r] = true;
    }
    return cut;
}

// Reference pills from x along the pill row; returns whether any was drawn.
bool paint_ref_pills(const PaintContext& pc, const CommitRecord& commit, double x, double y, double limit) {
    bool drawn = false;
    for (const RefLabel& ref : commit.refs) {
        const PillColors colors = ref_pill_colors(pc.theme, ref.kind);
        const double width = measure_pill(pc.renderer, ref.name, pill_size);
        // If a pill does not fit and an earlier one was drawn, the rest are dropped. If the first
        // pill does not fit, it is elided to the room minus 12 (never below 0), so one pill is
        // still shown.
        if (width > limit - x) {
            if (drawn) break;
            const std::string name =
                pc.renderer.elide_to_width_weighted(ref.name, pill_size, 1, std::max(limit - x - 12, 0.0));
            x += paint_pill(pc, name, colors.text, colors.fill, PillForm::Filled, x, y, pill_size);
        } else {
            x += paint_pill(pc, ref.name, colors.text, colors.fill, PillForm::Filled, x, y, pill_size);
        }
        drawn = true;
    }
    return drawn;
}

void paint_row(const PaintContext& pc, const Rect& rect, const HistoryRowMetrics& m, const HistoryGraph& graph,
               const CommitRecord& commit, std::size_t i, bool selected, double graph_right, bool cut,
               double text_x, double top) {
    const double bottom = top + m.row_height;
    // The row gap places the separator line halfway between this row and the next.
    const double a = m.row_gap;
    if (selected) {
        // The selected row gets a lifted background and a 3-wide accent bar at its left edge.
        fill_rect(pc.scene, pc.transform, {rect.x0, top, rect.x1, bottom}, Colors::lift(pc.theme.colors, 0.72f));
        fill_rect(pc.scene, pc.transform, {rect.x0, top, rect.x0 + 3, bottom}, pc.theme.colors.accent);
    }
    // A row with no lane entry in the graph falls back to lane 0.
    const std::uint64_t lane = i < graph.rows.size() ? graph.rows[i] : 0;
    const double cx = lane_centre_x(rect.x0, lane), cy = top + m.row_height / 2;
    const bool merge = commit.parents.size() > 1;
    const double r = merge ? merge_dot_radius : dot_radius;
    // The dot is painted only when it lies wholly left of graph_right; a row in a hidden lane
    // shows the cut mark instead.
    if (cx + r <= graph_right) {
        fill_round(pc.scene, pc.transform, {cx - r, cy - r, cx + r, cy + r}, r, lane_color(pc.theme, lane));
        if (merge)
            fill_round(pc.scene, pc.transform,
                       {cx - merge_hole_radius, cy - merge_hole_radius, cx + merge_hole_radius, cy + merge_hole_radius},
                       merge_hole_radius, pc.theme.colors.background);
    }
    if (cut) {
        // The lanes go on past the column's edge: a mark says the graph is cut there.
        const double mark_h = pc.renderer.measure(cut_mark_ellipsis, cut_mark_size).height;
        // The mark is drawn 2 left of graph_right and centred on the dot line.
        draw_plain_text(pc, cut_mark_ellipsis, pc.theme.colors.text_secondary, cut_mark_size, graph_right - 2,
                        cy - mark_h / 2);
    }

    const std::string id = short_id(commit.id);
    const double id_w = measure_mono(pc.renderer, id, id_size).width;
    // k is the left edge of the id, which is right-aligned 14 in from the row's edge.
    const double k = rect.x1 - id_right_margin - id_w;
    draw_mono_text(pc, id, pc.theme.colors.text_secondary, id_size, k, top + m.single_line_top);

    // Pills stop space_b short of the id.
    const double pill_limit = k - pc.theme.space_b;
    const bool pills = paint_ref_pills(pc, commit, text_x, top + m.top_padding, pill_limit);
    // With pills, the summary drops below the pill row and can run to the margin, clear of the id.
    // Without pills it shares the id's line, so it stops before the id.
    const double ys = pills ? top + m.top_padding + m.pill_row + m.pill_gap : top + m.single_line_top;
    const double summary_limit = pills ? rect.x1 - id_right_margin : pill_limit;
    const std::string summary =
        pc.renderer.elide_to_width_weighted(commit.summary, summary_size, 1, std::max(summary_limit - text_x, 12.0));
    draw_weighted_text(pc, summary, pc.theme.colors.text_primary, 1, summary_size, text_x, ys);

    const double ya = ys + m.summary_line + m.line_gap;
    draw_plain_text(pc, commit.author_name, pc.theme.colors.text_primary, author_size, text_x, ya);
    // The time starts space_b after the author name, behind a middle dot, and is elided to the
    // room left (at least 12).
    const double tx = text_x + pc.renderer.measure(commit.author_name, author_size).width + pc.theme.space_b;
    const std::string when = pc.renderer.elide_to_width(fmt::format("\u00b7  {}", commit.relative_time), time_size,
                                                        std::max(rect.x1 - id_right_margin - tx, 12.0));
    const double when_h = pc.renderer.measure(when, time_size).height;
    // Centres the smaller time text within the author line's height.
    draw_plain_text(pc, when, pc.theme.colors.text_secondary, time_size, tx, ya + (m.author_line - when_h) / 2);
    // The separator is inset 8 from each side.
    draw_hline(pc, Colors::lift(pc.theme.colors, 0.35f), bottom + a / 2, rect.x0 + 8, rect.x1 - 8);
}

}  // namespace

HistoryRowMetrics history_row_metrics(const TextRenderer& renderer, const Theme& theme) {
    HistoryRowMetrics m;
    const double a = theme.space_a;
    m.pill_row = pill_height(renderer, pill_size);
    m.summary_line = font_line_height(renderer, summary_size, 1);
    m.author_line = plain_line_height(renderer, author_size);
    m.row_gap = a;
    m.bottom_padding = a;
    // The row height is the sum of the stacked lines, paddings and a bottom gap, but never less
    // than 68. Fields not assigned here keep the values the type gives them.
    m.row_height =
        std::max(m.pill_row + m.top_padding + m.pill_gap + m.summary_line + m.line_gap + m.author_line + a, 68.0);
    return m;
}

double lane_centre_x(double x0, std::uint64_t lane) {
    return x0 + first_lane_centre + lane_spacing * static_cast<double>(lane);
}

std::uint64_t history_shown_lanes(double row_width, std::uint64_t graph_width) {
    // Example: a row 300 wide gives (100 − 30) / 18 = 3.88, floored to 3 lanes. A graph 5 wide
    // then shows 3 lanes. An empty graph still shows 1, and a row 90 wide is capped at 1.
    const double room = std::floor((row_width * graph_share - text_column_pad) / lane_spacing);
    const std::uint64_t cap = room >= 1 ? static_cast<std::uint64_t>(room) : 1;
    return std::min(std::max<std::uint64_t>(graph_width, 1), cap);
}

double history_text_column(double x0, double row_width, std::uint64_t graph_width) {
    // The text column starts after the shown lanes and the pad. With 3 lanes shown, that is x0 +
    // 84.
    return x0 + lane_spacing * static_cast<double>(history_shown_lanes(row_width, graph_width)) + text_column_pad;
}

Color lane_color(const Theme& theme, std::uint64_t lane) {
    const auto& c = theme.colors;
    // Lanes cycle through six theme colours, so lane 7 has the same colour as lane 1.
    const Color order[6] = {c.graph_5, c.success, c.warning, c.info, c.graph_6, c.danger};
    return order[lane % 6];
}

HistoryListPaint paint_history_list(const PaintContext& pc, const Rect& rect, const RepoSnapshot& snapshot,
                                    const HistoryGraph& graph, std::uint64_t selected_row, double scroll) {
    HistoryListPaint out;
    out.metrics = history_row_metrics(pc.renderer, pc.theme);
    const HistoryRowMetrics& m = out.metrics;
    fill_rect(pc.scene, pc.transform, rect, pc.theme.colors.background);
    pc.scene.push_clip(pc.transform, Path::rect(rect));
    if (snapshot.history.empty())
        draw_plain_text(pc, no_commits_text, pc.theme.colors.text_secondary, 13, rect.x0 + 24, rect.y0 + 24);
    const std::uint64_t shown = history_shown_lanes(rect.width(), graph.width);
    const double text_x = history_text_column(rect.x0, rect.width(), graph.width);
    const double graph_right = rect.x0 + graph_left_pad + lane_spacing * static_cast<double>(shown);
    paint_edges(pc, rect, m, scroll, graph, graph_right);
    const std::vector<bool> cut = rows_cut_off(graph, snapshot.history.size(), shown);
    out.row_rects.reserve(snapshot.history.size());
    for (std::size_t i = 0; i < snapshot.history.size(); ++i) {
        const double top = row_top(rect, m, scroll, i);
        // A rectangle is recorded for every row, even off screen, so row_rects always has one
        // entry per commit.
        out.row_rects.push_back({rect.x0, top, rect.x1, top + m.row_height});
        // Only rows that overlap the rectangle are painted.
        if (top + m.row_height < rect.y0 || top > rect.y1) continue;
        paint_row(pc, rect, m, graph, snapshot.history[i], i, i == selected_row, graph_right, cut[i], text_x, top);
    }
    pc.scene.pop_clip();
    return out;
}

double history_scroll_showing(double scroll, double list_height, const HistoryRowMetrics& m, std::size_t row) {
    // Works in list space, without rect.y0. Example: with a pitch of 72 (68 + 4), row 5 starts at
    // 360. At scroll 0 with a list height of 200, its bottom at 428 is past 200, so the scroll
    // becomes 228. At scroll 400 it becomes 360.
    const double top = static_cast<double>(row) * (m.row_height + m.row_gap);
    if (top < scroll) return top;
    // Clamped at 0 for when the list is taller than the rows above the target.
    if (top + m.row_height > scroll + list_height) return std::max(top + m.row_height - list_height, 0.0);
    return scroll;
}

double paint_labeled_row(const PaintContext& pc, std::string_view label, std::string_view value, ValueFont font,
                         double x, double y, double right) {
    draw_plain_text(pc, label, pc.theme.colors.text_secondary, 12, x, y);
    // The value column starts 70 right of the label. With the default infinite right edge, room is
    // infinite and the value is drawn whole.
    const double room = std::max(right - (x + 70), 0.0);
    if (font == ValueFont::Mono) {
        const std::string shown = std::isfinite(room) ? pc.renderer.elide_to_width_style(value, TextStyle{12, 0, vesk_ui::text::Family::Mono}, room)
                                                      : std::string(value);
        draw_mono_text(pc, shown, pc.theme.colors.text_primary, 12, x + 70, y);
    } else {
        const std::string shown =
            std::isfinite(room) ? pc.renderer.elide_to_width(value, 12, room) : std::string(value);
        draw_plain_text(pc, shown, pc.theme.colors.text_primary, 12, x + 70, y);
    }
    return y + 22;
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    // The separator test looks at the text so far, so empty leading parts add no comma.
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

double paint_changed_files(const PaintContext& pc, const Rect& rect, const CommitRecord& commit, double x, double width,
                           double y) {
    // Each file sits 24 below the one before it. The path wraps at width − 80, and bottom tracks
    // the lowest point any wrapped path reaches.
    draw_weighted_text(pc, "Changed files", pc.theme.colors.text_secondary, 2, 12, x, y);
    double bottom = y + 24;
    for (const ChangeEntry& file : commit.files) {
        y += 24;
        draw_mono_text(pc, status_letter(file.kind), status_color(pc.theme, file.kind), 12, x, y);
        const double path_height =
            pc.renderer.draw_text_wrapped(pc.scene, pc.transform.pre_translate(x + 18, y), file.path,
                                          pc.theme.colors.text_primary, TextStyle::sized(12), width - 80);
        bottom = std::max(bottom, y + path_height);
        const std::string counts = fmt::format("+{} -{}", file.additions, file.deletions);
        const double cw = measure_mono(pc.renderer, counts, 11.5).width;
        // The +/− counts are right-aligned 20 in from the panel's right edge, nudged down by 1.
        draw_mono_text(pc, counts, pc.theme.colors.text_secondary, 11.5, rect.x1 - 20 - cw, y + 1);
    }
    return bottom;
}

}  // namespace

double paint_commit_detail(const PaintContext& pc, const Rect& rect, const CommitRecord& commit, double scroll) {
    const Color edge = edge_on(pc.theme.colors.surface);
    fill_rect(pc.scene, pc.transform, rect, pc.theme.colors.surface);
    draw_vline(pc, edge, rect.x0, rect.y0, rect.y1);
    pc.scene.push_clip(pc.transform, Path::rect(rect));
    const double x = rect.x0 + 20, width = rect.width() - 40;
    // y starts in screen space, already shifted by scroll.
    double y = rect.y0 + 20 - scroll;

    // A message can be megabytes long: only what can be seen of it is laid out.
    auto wrapped = [&](std::string_view text, Color color, const TextStyle& style) {
        // The visible band is passed as offsets from the current y, so only lines between the
        // rectangle's top and bottom are laid out.
        return pc.renderer.draw_text_wrapped_visible(pc.scene, pc.transform.pre_translate(x, y), text, color, style,
                                                     width, rect.y0 - y, rect.y1 - y);
    };
    y += wrapped(commit.summary, pc.theme.colors.text_primary, TextStyle::sized(16).with_weight(2)) + 14;
    paint_avatar(pc, commit.author_name, author_color(pc.theme, commit.author_email), x, y, 32);
    draw_weighted_text(pc, commit.author_name, pc.theme.colors.text_primary, 1, 13, x + 42, y);
    draw_plain_text(pc, commit.author_email, pc.theme.colors.text_secondary, 12, x + 42, y + 17);
    // 44 clears the 32-high avatar and the two name lines beside it.
    y += 44;

    // The commit and date rows get no right limit, so they are never elided; the parents and refs
    // rows are elided at right.
    y = paint_labeled_row(pc, "commit", commit.id.substr(0, 12), ValueFont::Mono, x, y);
    y = paint_labeled_row(pc, "date", commit.relative_time, ValueFont::Plain, x, y);
    const double right = rect.x1 - 20;
    if (!commit.parents.empty())
        y = paint_labeled_row(pc, "parents", joined(commit.parents), ValueFont::Mono, x, y, right);
    if (!commit.refs.empty()) {
        std::vector<std::string> names;
        for (const auto& r : commit.refs) names.push_back(r.name);
        y = paint_labeled_row(pc, "refs", joined(names), ValueFont::Plain, x, y, right);
    }
    y += 8;
    draw_hline(pc, edge, y, x, rect.x1 - 20);
    y += 14;
    if (!commit.body.empty())
        y += wrapped(commit.body, pc.theme.colors.text_body, TextStyle::sized(13)) + 18;
    if (!commit.files.empty()) y = paint_changed_files(pc, rect, commit, x, width, y);
    pc.scene.pop_clip();
    // y still holds rect.y0 − scroll plus the content, so subtracting that leaves the content
    // height plus 20 of bottom padding. For example, with y0 100, scroll 50 and y ending at 600,
    // the result is 570.
    return y + 20 - (rect.y0 - scroll);
}

}  // namespace tarvel
