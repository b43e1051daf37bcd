/*
 * Paints one file's diff into a rectangle, or a one-line message when the file is over the size
 * limit, binary or empty. Otherwise it sizes rows from the font and the line numbers, finds how
 * many wrapped rows each painted row takes, turns those heights into cumulative starts and paints
 * the rows the scroll offset brings inside the rectangle. The unified layout paints one line per
 * row with hunk-header buttons whose zones it returns; the split layout pairs lines into two
 * clipped cells and returns none. Each code line becomes coloured runs, then is wrapped or cut
 * near the pane edge and drawn run by run.
 */
#include "ui/diff_view.hpp"

#include "ui/diff_rows.hpp"

#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>
#include <vesk_ui/syntax.hpp>
#include <vesk_ui/widgets/button.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tarvel {

namespace {

constexpr float diff_text_size = 12.5f;
constexpr double code_indent = 14;  // marker to code text (unified)
constexpr double split_text_gap = 10;  // number column to text (split)
constexpr double message_inset = 24;  // binary and empty messages
constexpr double hunk_button_padding = 20;
constexpr double hunk_button_inset = 2;
constexpr double hunk_button_radius = 5;
constexpr float hunk_button_text = 11;
// Alpha out of 255 for the added and deleted row tints, so the success and danger colours stay
// faint behind the text.
constexpr std::uint8_t added_alpha = 28, deleted_alpha = 28;

// Monospaced style the hunk header is elided with, so its cut matches the mono text it is drawn
// in.
vesk_ui::text::TextStyle diff_style() {
    return vesk_ui::text::TextStyle::sized(diff_text_size, 1.25f).with_family(vesk_ui::text::Family::Mono);
}

// What the root widget hands the view for this frame.
struct DiffViewInput {
    // Held by reference: an input must not outlive the diff and settings given to paint_diff_view,
    // which builds it on its stack.
    const FileDiff& diff;
    const ViewSettings& settings;
    // This and pending_discard_hunk are compared with each hunk header's id: hover changes the
    // button variants, and a pending discard relabels that hunk's button "Discard?".
    std::optional<std::uint64_t> hovered_hunk;
    // Vertical scroll in pixels; row 0's top is drawn this far above the rectangle's top.
    double diff_scroll = 0;
    HunkButtons buttons = HunkButtons::StageAndDiscard;
    std::optional<std::uint64_t> pending_discard_hunk;
};

// What every painted row needs besides its line.
struct DiffPaint : PaintContext {
    const DiffViewInput& input;
    const DiffMetrics& metrics;
    std::size_t columns = 0;  // wrap width of code text; 0 when lines do not wrap
    double text_right = std::numeric_limits<double>::infinity();  // runs past it are cut by a clip: not drawn
};

// Plain runs when highlighting is off, else spans from a highlighter picked by `token`. The state
// is started afresh for every line, so a construct spanning lines is coloured without the lines
// before it; code_runs then drops spans off character boundaries and stops at class 255.
std::vector<CodeRun> runs_of(std::string_view text, std::string_view token, bool highlight, bool show_whitespace) {
    if (!highlight) return plain_code_runs(text, show_whitespace);
    auto state = vesk_ui::syntax::SyntaxHighlighter::for_token_or_plain(token).start();
    std::vector<HighlightSpan> spans;
    for (const auto& span : state.highlight_line(text)) spans.push_back({span.start, span.end, span.cls});
    return code_runs(text, spans, show_whitespace);
}

// Draws the runs from x, each advancing by its measured width; `color` overrides the class colours.
void draw_runs(const PaintContext& pc, const std::vector<CodeRun>& runs, double x, double y,
               std::optional<Color> color = std::nullopt, double right = std::numeric_limits<double>::infinity()) {
    for (const CodeRun& run : runs) {
        // The run that crosses `right` is still drawn whole and left to the caller's clip; runs
        // starting past it are skipped.
        if (x >= right) break;
        // Blanks leave no ink; they only move the pen (a good part of every indented line).
        const bool blank = !run.marker && run.text.find_first_not_of(' ') == std::string::npos;
        // Markers keep the muted colour even when `color` overrides the others, as it does for
        // Meta lines.
        const Color ink = run.marker ? pc.theme.colors.text_muted : color.value_or(syntax_color(pc.theme, run.cls));
        if (!blank) draw_mono_text(pc, run.text, ink, diff_text_size, x, y);
        // The pen advances by the renderer's measured width rather than run.columns, so each next
        // run starts where the glyphs actually ended.
        x += measure_mono(pc.renderer, run.text, diff_text_size).width;
    }
}

// Rows each line takes: one, or as many as its wrapped text needs.
std::size_t line_rows(const DiffLine& line, std::size_t columns) {
    // Zero columns means wrapping is off. Hunk headers stay one row because they are elided beside
    // their buttons instead of wrapped.
    if (columns == 0 || line.kind == DiffLineKind::HunkHeader) return 1;
    return wrapped_row_count(line.text, columns);
}

// The runs of a line over the rows it was given, one wrapped piece per row. The pieces never
// outnumber those rows (runs only leave text out), and should they, the rest is not drawn over
// the next line.
void draw_line_rows(const DiffPaint& p, const DiffLine& line, const std::vector<CodeRun>& runs, double x, double top,
                    std::optional<Color> color = std::nullopt) {
    const double y = top + p.metrics.text_offset;
    // Unwrapped: all runs on one baseline, skipping those that start past text_right.
    if (p.columns == 0) return draw_runs(p, runs, x, y, color, p.text_right);
    // Pieces of at most p.columns each; the k-th piece is drawn k row heights lower.
    const auto pieces = wrap_code_runs(runs, p.columns);
    const std::size_t rows = std::min(pieces.size(), line_rows(line, p.columns));
    for (std::size_t k = 0; k < rows; ++k)
        draw_runs(p, pieces[k], x, y + k * p.metrics.row_height, color, p.text_right);
}

// An unwrapped line is drawn as far as the pane shows it, plus a margin so the token at the edge
// is highlighted as in the whole line: a line of a million characters would pass the coordinates
// the text layout can hold and be drawn garbled.
std::string_view shown_part(const DiffPaint& p, std::string_view text, double x) {
    // Example: 500 pixels left to text_right with a 7.5-pixel cell gives ceil(66.7) = 67 visible
    // columns, so 67 + 256 = 323 columns are kept.
    constexpr std::size_t margin_columns = 256;
    // Wrapped lines need their whole text for every row, and with no finite right edge there is
    // nothing to cut at.
    if (p.columns != 0 || !std::isfinite(p.text_right)) return text;
    const double cell = measure_mono(p.renderer, "0", diff_text_size).width;
    // Guards the division below when the font reports no width.
    if (cell <= 0) return text;
    const double visible = std::ceil(std::max(p.text_right - x, 0.0) / cell);
    return leading_columns(text, static_cast<std::size_t>(visible) + margin_columns);
}

void draw_code_text(const DiffPaint& p, const DiffLine& line, std::string_view token, double x, double top) {
    const ViewSettings& settings = p.input.settings;
    // Cut before highlighting, so the highlighter and code_runs see only the kept prefix.
    const std::string_view text = shown_part(p, line.text, x);
    // Meta lines are drawn as plain text in the secondary colour, never with blank markers.
    if (line.kind == DiffLineKind::Meta) {
        draw_line_rows(p, line, plain_code_runs(text, false), x, top, p.theme.colors.text_secondary);
        return;
    }
    draw_line_rows(p, line, runs_of(text, token, settings.syntax_highlight, settings.show_whitespace), x, top);
}

void draw_number(const DiffPaint& p, std::optional<std::uint32_t> number, double right, double top) {
    if (!number) return;
    const std::string text = fmt::format("{}", *number);
    draw_mono_text(p, text, p.theme.colors.text_secondary, diff_text_size,
                   right - measure_mono(p.renderer, text, diff_text_size).width, top + p.metrics.text_offset);
}

// Columns for wrapping: how many widths of "0" fit between the edges, at least 1. Example: 600
// pixels at 7.5 per cell gives 80. Returns 0, meaning no wrapping, when wrapping is off or the
// cell has no width.
std::size_t wrap_columns(const DiffPaint& p, double text_left, double text_right) {
    if (!p.input.settings.wrap_lines) return 0;
    const double cell = measure_mono(p.renderer, "0", diff_text_size).width;
    if (cell <= 0) return 0;
    return static_cast<std::size_t>(std::max(std::floor((text_right - text_left) / cell), 1.0));
}

// Calls paint(i, top, height) for every row of `starts` that shows inside the rectangle.
template <class Paint>
void for_visible_rows(const Rect& rect, double scroll, double row_height, const std::vector<std::size_t>& starts,
                      Paint&& paint) {
    // Row 0's top lies `scroll` above the rectangle, so the first wrapped row in view is
    // floor(scroll / row_height), or 0 for a negative scroll. Example: scroll 95 with rows 19 high
    // gives 5.
    const double origin = rect.y0 - scroll;
    const auto first_row = static_cast<std::size_t>(std::max(std::floor((rect.y0 - origin) / row_height), 0.0));
    // Searches the starts without the final total for the first start past that row; the painted
    // row before it holds it. Example: starts {0, 1, 4, 5} and wrapped row 2 land on 4, so
    // painting begins at row 1, which spans wrapped rows 1 to 3. `starts` must hold at least its
    // total.
    auto it = std::upper_bound(starts.begin(), starts.end() - 1, first_row);
    std::size_t i = it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin()) - 1;
    for (; i + 1 < starts.size(); ++i) {
        const double top = origin + static_cast<double>(starts[i]) * row_height;
        const double height = static_cast<double>(starts[i + 1] - starts[i]) * row_height;
        // Rows go down in order, so the first one below the rectangle ends the loop.
        if (top > rect.y1) break;
        if (top + height < rect.y0) continue;
        paint(i, top, height);
    }
}

// Paints a header row's buttons from the right edge leftwards and returns where the header text
// must end: space_b left of the leftmost button, or of the row's right edge when there are no
// buttons. Each painted button's zone is appended for hit testing.
double paint_header_buttons(const DiffPaint& p, const Rect& row, std::uint64_t hunk,
                            std::vector<HunkButtonZone>& zones) {
    const DiffViewInput& in = p.input;
    if (in.buttons == HunkButtons::None) return row.x1 - p.theme.space_b;
    // Unstage mode shows one toggle labelled for unstaging and no Discard button.
    const bool staged = in.buttons == HunkButtons::Unstage;
    const bool hovered = in.hovered_hunk == hunk;
    const HunkButtonZone toggle =
        paint_hunk_button(p, row, hunk, HunkAction::Toggle, staged ? "Unstage hunk" : "Stage hunk",
                          row.x1 - p.theme.space_b, hovered ? 1 : 0);
    zones.push_back(toggle);
    double leftmost = toggle.rect.x0;
    if (in.buttons == HunkButtons::StageAndDiscard) {
        // A discard waiting for confirmation on this hunk relabels its button and gives it the
        // same variant as hover.
        const bool armed = in.pending_discard_hunk == hunk;
        const HunkButtonZone discard =
            paint_hunk_button(p, row, hunk, HunkAction::Discard, armed ? "Discard?" : "Discard",
                              toggle.rect.x0 - p.theme.space_b, armed || hovered ? 2 : 4);
        zones.push_back(discard);
        leftmost = discard.rect.x0;
    }
    return leftmost - p.theme.space_b;
}

// Paints one unified row: a tint or header band by kind, the buttons first so the header text
// knows its limit, both line numbers, the rule, the +/- marker and then the text. Meta text starts
// at the marker column; code starts code_indent further right and is highlighted by the file's
// extension.
void paint_unified_row(const DiffPaint& p, const Rect& rect, const DiffLine& line, double top, double height,
                       std::vector<HunkButtonZone>& zones) {
    const auto& colors = p.theme.colors;
    const DiffMetrics& m = p.metrics;
    const Rect row{rect.x0, top, rect.x1, top + height};
    const double marker_x = rect.x0 + m.marker_left;
    switch (line.kind) {
    case DiffLineKind::Added: vesk_ui::paint::fill_rect(p.scene, p.transform, row, added_line_tint(p.theme)); break;
    case DiffLineKind::Deleted: vesk_ui::paint::fill_rect(p.scene, p.transform, row, deleted_line_tint(p.theme)); break;
    case DiffLineKind::Meta: vesk_ui::paint::fill_rect(p.scene, p.transform, row, colors.surface); break;
    case DiffLineKind::HunkHeader: paint_hunk_header_row(p, row); break;
    case DiffLineKind::Context: break;
    }
    // Only hunk headers use this limit; it stays 0 for other kinds.
    double header_limit = 0;
    if (line.kind == DiffLineKind::HunkHeader) header_limit = paint_header_buttons(p, row, line.hunk, zones);

    draw_number(p, line.old_line, rect.x0 + m.old_number_right, top);
    draw_number(p, line.new_line, rect.x0 + m.new_number_right, top);
    draw_vline(p, colors.rule, marker_x - m.rule_gap, top, top + height);
    if (line.kind == DiffLineKind::Added)
        draw_mono_text(p, "+", colors.success, diff_text_size, marker_x, top + m.text_offset);
    else if (line.kind == DiffLineKind::Deleted)
        draw_mono_text(p, "-", colors.danger, diff_text_size, marker_x, top + m.text_offset);

    if (line.kind == DiffLineKind::HunkHeader) {
        // Elided to end before the buttons, so the header text never runs under them.
        const std::string shown = p.renderer.elide_to_width_style(line.text, diff_style(), header_limit - marker_x);
        draw_mono_text(p, shown, colors.info, diff_text_size, marker_x, top + m.text_offset);
    } else if (line.kind == DiffLineKind::Meta) {
        draw_code_text(p, line, {}, marker_x, top);
    } else {
        draw_code_text(p, line, p.input.diff.extension, marker_x + code_indent, top);
    }
}

std::size_t paint_unified(DiffPaint& p, const Rect& rect, std::vector<HunkButtonZone>& zones) {
    const FileDiff& diff = p.input.diff;
    // Code text spans from the marker column plus code_indent to space_b short of the right edge;
    // that width sets the wrap columns.
    p.columns = wrap_columns(p, rect.x0 + p.metrics.marker_left + code_indent, rect.x1 - p.theme.space_b);
    // Unwrapped lines are cut at the rectangle's right edge, which the caller's clip also holds.
    p.text_right = rect.x1;
    std::vector<std::size_t> heights;
    heights.reserve(diff.lines.size());
    for (const DiffLine& line : diff.lines) heights.push_back(line_rows(line, p.columns));
    const auto starts = row_starts(heights);
    for_visible_rows(rect, p.input.diff_scroll, p.metrics.row_height, starts,
                     [&](std::size_t i, double top, double height) {
                         paint_unified_row(p, rect, diff.lines[i], top, height, zones);
                     });
    // The total of wrapped rows, which the caller keeps as content_rows for the scroll range.
    return starts.back();
}

// Chooses which line number a split cell shows and which kind it tints.
enum class Side { Old, New };

// Each cell is clipped to its half, so a long line stops at the cell's edge instead of running
// over the other side's numbers and text.
void paint_split_cell(const DiffPaint& side_paint, const DiffLine& line, Side side, double x0, double x1, double top,
                      double height) {
    const auto& colors = side_paint.theme.colors;
    const Rect cell{x0, top, x1, top + height};
    // A local copy, so this cell's text_right does not reach the other side's cell.
    DiffPaint p = side_paint;
    p.text_right = x1;
    // Paired with pop_clip at the end; nothing returns between them.
    p.scene.push_clip(p.transform, vesk_ui::scene::Path::rect(cell));
    // Deleted lines are tinted only on the old side and added lines only on the new side; meta and
    // header lines look the same on both.
    if (line.kind == DiffLineKind::Meta) vesk_ui::paint::fill_rect(p.scene, p.transform, cell, colors.surface);
    else if (line.kind == DiffLineKind::HunkHeader) paint_hunk_header_row(p, cell);
    else if (line.kind == DiffLineKind::Deleted && side == Side::Old)
        vesk_ui::paint::fill_rect(p.scene, p.transform, cell, deleted_line_tint(p.theme));
    else if (line.kind == DiffLineKind::Added && side == Side::New)
        vesk_ui::paint::fill_rect(p.scene, p.transform, cell, added_line_tint(p.theme));

    // Both halves put their number column at old_number_right from their own left edge, so the
    // halves are laid out alike.
    const double numbers_right = x0 + p.metrics.old_number_right + p.metrics.rule_gap;
    draw_number(p, side == Side::Old ? line.old_line : line.new_line, numbers_right, top);
    const double text_x = numbers_right + split_text_gap;
    // Header text is not elided here and is cut by the cell clip; code cells pass the fixed token
    // "text" rather than the file's extension.
    if (line.kind == DiffLineKind::HunkHeader)
        draw_mono_text(p, line.text, colors.info, diff_text_size, text_x, top + p.metrics.text_offset);
    else draw_code_text(p, line, "text", text_x, top);
    p.scene.pop_clip();
}

// A divider at the middle, then the pairs from split_rows, each as tall as its taller side.
// Example: a left line wrapping to 3 rows beside a right line of 1 gives a row 3 high, the right
// cell tinted over all 3. No hunk buttons, so no zones.
std::size_t paint_split(DiffPaint& p, const Rect& rect) {
    const FileDiff& diff = p.input.diff;
    const double mid = (rect.x0 + rect.x1) / 2;
    draw_vline(p, p.theme.colors.rule, mid, rect.y0, rect.y1);
    const double text_left = rect.x0 + p.metrics.old_number_right + p.metrics.rule_gap + split_text_gap;
    // Wrap columns come from the left half's text area and serve both halves.
    p.columns = wrap_columns(p, text_left, mid - p.theme.space_a);

    const auto rows = split_rows(diff);
    std::vector<std::size_t> heights;
    heights.reserve(rows.size());
    for (const SplitRow& row : rows) {
        std::size_t height = 1;
        for (auto side : {row.left, row.right})
            if (side) height = std::max(height, line_rows(diff.lines[*side], p.columns));
        heights.push_back(height);
    }
    const auto starts = row_starts(heights);
    for_visible_rows(rect, p.input.diff_scroll, p.metrics.row_height, starts,
                     [&](std::size_t i, double top, double height) {
                         if (rows[i].left)
                             paint_split_cell(p, diff.lines[*rows[i].left], Side::Old, rect.x0, mid, top, height);
                         if (rows[i].right)
                             paint_split_cell(p, diff.lines[*rows[i].right], Side::New, mid, rect.x1, top, height);
                     });
    return starts.back();
}

}  // namespace

Color added_line_tint(const Theme& theme) { return theme.colors.success.with_alpha8(added_alpha); }
Color deleted_line_tint(const Theme& theme) { return theme.colors.danger.with_alpha8(deleted_alpha); }

// Maps a highlighter class to a theme colour by table index. The table has 12 entries, so
// plain_run (12), class 255 and anything above 11 give the primary text colour.
Color syntax_color(const Theme& theme, std::uint8_t cls) {
    const auto& c = theme.colors;
    const Color table[] = {c.syntax_keyword, c.info,      c.info,      c.warning, c.success, c.success,
                           c.text_secondary, c.text_body, c.text_body, c.danger,  c.danger,  c.warning};
    return cls < std::size(table) ? table[cls] : c.text_primary;
}

std::size_t line_number_digits(const FileDiff& diff) {
    std::optional<std::uint32_t> last_old, last_new;
    // Walks from the last line back, stopping once both an old and a new number are found; lines
    // with neither are skipped.
    for (auto it = diff.lines.rbegin(); it != diff.lines.rend() && !(last_old && last_new); ++it) {
        if (!last_old && it->old_line) last_old = it->old_line;
        if (!last_new && it->new_line) last_new = it->new_line;
    }
    // Example: last old 987 and last new 1004 give 1004, four digits. A diff with no numbers
    // formats 0, one digit, raised to 2.
    const std::uint32_t largest = std::max(last_old.value_or(0), last_new.value_or(0));
    return std::max<std::size_t>(fmt::format("{}", largest).size(), 2);
}

// Row height is the height of "M" plus 2, at least 18, with the text centred in it. Each number
// column is the digits' width plus 2·space_a, at least 40 and 44. Example: space_a 4 and digits 30
// wide give old_number_right 40, new_number_right 84 and marker_left max(96, 96) = 96.
DiffMetrics diff_metrics(const TextRenderer& renderer, const FileDiff& diff, const Theme& theme) {
    const double a = theme.space_a;
    const double m = measure_mono(renderer, "M", diff_text_size).height;
    const double w = measure_mono(renderer, std::string(line_number_digits(diff), '0'), diff_text_size).width;
    DiffMetrics metrics;
    metrics.row_height = std::max(m + 2, 18.0);
    metrics.text_offset = (metrics.row_height - m) / 2;
    metrics.old_number_right = std::max(2 * a + w, 40.0);
    metrics.new_number_right = metrics.old_number_right + std::max(2 * a + w, 44.0);
    metrics.marker_left = std::max(3 * a + metrics.new_number_right, 96.0);
    metrics.rule_gap = a;
    return metrics;
}

// Sizes the button to the label's width plus 20, inset 2 from the header row's top and bottom and
// ending at `right`, and returns its hunk id, rectangle and action for hit testing.
HunkButtonZone paint_hunk_button(const PaintContext& pc, const Rect& header_row, std::uint64_t hunk, HunkAction action,
                                 std::string_view label, double right, std::uint8_t variant) {
    const double width = pc.renderer.measure_weighted(label, hunk_button_text, 1).width + hunk_button_padding;
    const Rect rect{right - width, header_row.y0 + hunk_button_inset, right, header_row.y1 - hunk_button_inset};
    vesk_ui::widgets::Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                                    {label, rect, hunk_button_radius, hunk_button_text, 1, variant, false, false});
    return {hunk, rect, action};
}

void paint_hunk_header_row(const PaintContext& pc, const Rect& row) {
    const Color edge = vesk_ui::surface::edge_on(pc.theme.colors.surface);
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, row, pc.theme.colors.surface);
    // Hairlines half a pixel inside the row's top and bottom edges, so they stay within the row.
    draw_hline(pc, edge, row.y0 + 0.5, row.x0, row.x1);
    draw_hline(pc, edge, row.y1 - 0.5, row.x0, row.x1);
}

DiffViewPaint paint_diff_view(const PaintContext& pc, const Rect& rect, const FileDiff& diff,
                              const ViewSettings& settings, std::optional<std::uint64_t> hovered_hunk,
                              double diff_scroll, HunkButtons buttons,
                              std::optional<std::uint64_t> pending_discard_hunk) {
    DiffViewPaint result;
    const DiffMetrics metrics = diff_metrics(pc.renderer, diff, pc.theme);
    result.metrics = metrics;
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, rect, pc.theme.colors.background);
    // A text file over the size the work-tree diff reads is shown as binary, but is not one.
    const char* message = diff.over_size_limit ? "File over 1 MiB — no textual diff"
                          : diff.is_binary     ? "Binary file — no textual diff"
                          : diff.lines.empty() ? "No changes to display"
                                               : nullptr;
    // The message takes the place of the content: content_rows and zones stay at their defaults,
    // while the metrics are still returned.
    if (message) {
        draw_plain_text(pc, message, pc.theme.colors.text_secondary, 14, rect.x0 + message_inset,
                        rect.y0 + message_inset);
        return result;
    }
    // Both locals hold references into the arguments and into each other, valid for this call
    // only.
    const DiffViewInput input{diff, settings, hovered_hunk, diff_scroll, buttons, pending_discard_hunk};
    DiffPaint p{pc, input, metrics};
    // Clips everything painted below to the rectangle; split cells push their own clips inside it.
    pc.scene.push_clip(pc.transform, vesk_ui::scene::Path::rect(rect));
    // Zones are collected in the unified layout alone.
    result.content_rows =
        settings.diff_layout == DiffLayout::Split ? paint_split(p, rect) : paint_unified(p, rect, result.zones);
    pc.scene.pop_clip();
    return result;
}

}  // namespace tarvel
