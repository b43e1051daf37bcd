#include "ui/changes_screen.hpp"

#include "ui/hit_zones.hpp"

#include "git/local_ops.hpp"
#include "git/text.hpp"

#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>
#include <vesk_ui/widgets/button.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tarvel {

using Colors = vesk_ui::tokens::colors::Colors;

namespace {

constexpr double text_left = 14;  // status letter and section title
constexpr double name_left = 32;  // file name
constexpr double empty_text_left = 20;
constexpr double header_link_inset = 14;  // "Stage all" from the right edge
constexpr double row_button_inset = 8;
constexpr double selection_bar = 3;
constexpr double commit_button_radius = 6;
constexpr double input_spacing = 10;  // between the identity line, the input and the buttons
constexpr float lifted = 0.72f;

// Cut to the list area; a zone wholly outside it gets the all-zero rectangle and never hits.
Rect cut_to(const Rect& rect, const Rect& list) { return rect.intersect(list); }

double centred_y(const TextRenderer& renderer, std::string_view text, std::uint8_t weight, float size, double top,
                 double height) {
    return centered_text_y(renderer, text, weight, size, top, height);
}

void paint_header(const PaintContext& pc, const Rect& list, const ChangeSection& section, double y,
                  const ChangesPanelMetrics& metrics, std::vector<ChangeRow>& rows) {
    const auto& colors = pc.theme.colors;
    const double band = metrics.header_height;
    std::optional<double> link_x;
    if (!section.entries.empty()) {
        const std::string_view link = section.unstages ? "Unstage all" : "Stage all";
        const double x = list.x1 - pc.renderer.measure_weighted(link, 11, 1).width - header_link_inset;
        draw_weighted_text(pc, link, colors.accent, 1, 11, x, centred_y(pc.renderer, link, 1, 11, y, band));
        link_x = x;
        if (y + band > list.y0 && y < list.y1) {
            const auto kind = section.unstages ? ChangeTargetKind::UnstageAllLink : ChangeTargetKind::StageAllLink;
            rows.push_back({{kind, section.area, 0}, cut_to({x - 4, y, list.x1, y + band}, list)});
        }
    }

    const std::string count = fmt::format("{}", section.entries.size());
    const double pill_width = measure_pill(pc.renderer, count, 10);
    const double limit = link_x ? *link_x - pc.theme.space_b : list.x1 - text_left;
    const double title_space =
        std::max(limit - pc.theme.space_b - pill_width - (list.x0 + text_left), double(pc.theme.space_d));
    const std::string title = pc.renderer.elide_to_width_weighted(section.title, 12, 2, title_space);
    draw_weighted_text(pc, title, colors.text_secondary, 2, 12, list.x0 + text_left,
                       centred_y(pc.renderer, title, 2, 12, y, band));
    const double pill_x = list.x0 + text_left + pc.renderer.measure_weighted(title, 12, 2).width + pc.theme.space_b;
    paint_pill(pc, count, colors.text_primary, Colors::lift(colors, lifted), PillForm::Card, pill_x,
               y + (band - pill_height(pc.renderer, 10)) / 2, 10);
}

void paint_row(const PaintContext& pc, const Rect& list, const ChangeSection& section, std::uint64_t index, double t,
               bool selected, const ChangesPanelMetrics& metrics, std::vector<ChangeRow>& rows) {
    const auto& colors = pc.theme.colors;
    const ChangeEntry& entry = section.entries[index];
    const double h = metrics.row_height, b = t + h;
    if (selected) {
        vesk_ui::paint::fill_rect(pc.scene, pc.transform, {list.x0, t, list.x1, b}, Colors::lift(colors, lifted));
        vesk_ui::paint::fill_rect(pc.scene, pc.transform, {list.x0, t, list.x0 + selection_bar, b}, colors.accent);
    }

    const Rect button{list.x1 - row_button_inset - h * 2 / 3, t + pc.theme.space_a, list.x1 - row_button_inset,
                      b - pc.theme.space_a};
    vesk_ui::surface::card(pc.scene, pc.transform, button, 4, Colors::lift(colors, lifted));
    // A conflicted entry's button marks it resolved (stages it), wherever it is listed.
    const bool unstages = section.unstages && entry.kind != ChangeKind::Conflicted;
    const std::string_view glyph = unstages ? "−" : "+";
    const auto glyph_size = measure_mono(pc.renderer, glyph, 14);
    draw_mono_text(pc, glyph, unstages ? colors.danger : colors.success, 14,
                   button.x0 + (button.width() - glyph_size.width) / 2,
                   button.y0 + (button.height() - glyph_size.height) / 2);

    const double right = button.x0 - row_button_inset;
    double name_limit = right;
    if (entry.additions != 0 || entry.deletions != 0) {
        const std::string counts = fmt::format("+{} -{}", entry.additions, entry.deletions);
        const double width = measure_mono(pc.renderer, counts, 11).width;
        draw_mono_text(pc, counts, colors.text_secondary, 11, right - width,
                       centered_mono_y(pc.renderer, counts, 11, t, h));
        name_limit = right - width - row_button_inset;
    }

    const std::string_view letter = status_letter(entry.kind);
    draw_mono_text(pc, letter, status_color(pc.theme, entry.kind), 12, list.x0 + text_left,
                   centered_mono_y(pc.renderer, letter, 12, t, h));

    const std::string_view file = path_file_name(entry.path);
    const double name_x = list.x0 + name_left;
    const double name_space = std::max(name_limit - name_x, 0.0);
    const std::string name = pc.renderer.elide_to_width_weighted(file, 12.5f, 1, name_space);
    draw_weighted_text(pc, name, colors.text_primary, 1, 12.5f, name_x, centred_y(pc.renderer, name, 1, 12.5f, t, h));

    const std::string_view parent = path_parent(entry.path);
    const double dir_x = name_x + std::min(pc.renderer.measure_weighted(file, 12.5f, 1).width, name_space) + 6;
    const double dir_space = std::max(name_limit - dir_x, 0.0);
    if (!parent.empty() && dir_space >= pc.theme.space_d) {
        const std::string dir = pc.renderer.elide_to_width(parent, 11, dir_space);
        draw_plain_text(pc, dir, colors.text_secondary, 11, dir_x, centred_y(pc.renderer, dir, 0, 11, t, h));
    }

    rows.push_back({{ChangeTargetKind::ToggleFile, section.area, index}, cut_to(button, list)});
    rows.push_back({{ChangeTargetKind::SelectRow, section.area, index},
                    cut_to({list.x0, t, button.x0 - pc.theme.space_a, b}, list)});
}

void paint_commit_box(const PaintContext& pc, const Rect& panel, const RepoSnapshot& snapshot,
                      std::string_view commit_message, const ChangesPanelMetrics& metrics, ChangesScreenPaint& result) {
    const auto& colors = pc.theme.colors;
    const double p = pc.theme.space_c;
    const double top = panel.y1 - metrics.commit_box_height;
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, {panel.x0, top, panel.x1, panel.y1}, colors.background);
    draw_hline(pc, vesk_ui::surface::edge_on(colors.surface), top, panel.x0, panel.x1);

    const double avatar = metrics.avatar_size;
    paint_avatar(pc, snapshot.user_name, author_color(pc.theme, snapshot.user_email), panel.x0 + p, top + p, avatar);
    const std::string identity = snapshot.user_name.empty()
                                     ? std::string("Set git identity")
                                     : fmt::format("{} <{}>", snapshot.user_name, snapshot.user_email);
    const double identity_space =
        std::max(panel.x1 - panel.x0 - avatar - 3 * p - pc.theme.space_b, double(pc.theme.space_d));
    const std::string shown = pc.renderer.elide_to_width(identity, 11.5f, identity_space);
    draw_plain_text(pc, shown, colors.text_secondary, 11.5f, panel.x0 + p + avatar + pc.theme.space_b,
                    centred_y(pc.renderer, shown, 0, 11.5f, top + p, avatar));

    const double band_top = panel.y1 - p - metrics.button_height;
    result.commit_input_rect = {panel.x0 + p, top + p + avatar + input_spacing, panel.x1 - p, band_top - input_spacing};
    result.rows.push_back({{ChangeTargetKind::FocusMessage, ChangeArea::Staged, 0}, result.commit_input_rect});

    const std::size_t staged = snapshot.staged.size();
    const std::string label = commit_button_label(staged);
    const double width = std::max(pc.renderer.measure_weighted(label, 12, 2).width + 2 * p, metrics.button_min_width);
    const Rect button{panel.x1 - p - width, band_top, panel.x1 - p, panel.y1 - p};
    // An unresolved conflict sits among the staged entries; git refuses to commit until it is resolved.
    const bool conflicted = std::ranges::any_of(snapshot.staged, [](const ChangeEntry& e) {
        return e.kind == ChangeKind::Conflicted;
    });
    const bool enabled = !conflicted && commit_enabled(staged, commit_message);
    vesk_ui::widgets::Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                                    {label, button, commit_button_radius, 12, 2, 1, false, !enabled});
    if (enabled) result.rows.push_back({{ChangeTargetKind::CommitButton, ChangeArea::Staged, 0}, button});

    const std::string branch =
        pc.renderer.elide_to_width(fmt::format("on {}", snapshot.head), 11.5f,
                                   std::max(button.x0 - input_spacing - panel.x0 - p, double(pc.theme.space_d)));
    draw_plain_text(pc, branch, colors.text_secondary, 11.5f, panel.x0 + p,
                    centred_y(pc.renderer, branch, 0, 11.5f, band_top, button.height()));
}

}  // namespace

ChangesPanelMetrics changes_panel_metrics(const TextRenderer& renderer, const Theme& theme) {
    ChangesPanelMetrics m;
    m.row_height = std::max(font_line_height(renderer, 12.5f, 1) + 12, 30.0);
    m.row_gap = theme.space_a;
    m.header_height = std::max(font_line_height(renderer, 12, 2) + 12, 30.0);
    m.empty_band = std::max(font_line_height(renderer, 12, 0) + 6, 22.0);
    m.avatar_size = std::max(font_line_height(renderer, 11.5f, 0), 22.0);
    m.input_height = std::max(2 * font_line_height(renderer, 13, 0) + 21, 54.0);
    m.button_height = std::max(font_line_height(renderer, 12, 2) + 12, 30.0);
    m.commit_box_height = std::max(m.button_height + m.input_height + m.avatar_size + 2 * theme.space_c + 20, 150.0);
    return m;
}

double paint_change_section(const PaintContext& pc, const Rect& list, const ChangeSection& section, double top,
                            std::optional<ChangeArea> selected_area, std::uint64_t selected_index,
                            const ChangesPanelMetrics& metrics, std::vector<ChangeRow>& rows) {
    paint_header(pc, list, section, top, metrics, rows);
    const double first = top + metrics.header_height + metrics.row_gap;
    if (section.entries.empty()) {
        constexpr std::string_view nothing = "— nothing here —";
        draw_plain_text(pc, nothing, pc.theme.colors.text_secondary, 12, list.x0 + empty_text_left,
                        centred_y(pc.renderer, nothing, 0, 12, first, metrics.empty_band));
        return first + metrics.empty_band;
    }
    double t = first, bottom = first;
    for (std::uint64_t i = 0; i < section.entries.size(); ++i, t += metrics.row_height + metrics.row_gap) {
        bottom = t + metrics.row_height;
        if (bottom <= list.y0 || t >= list.y1) continue;
        const bool selected = selected_area == section.area && selected_index == i;
        paint_row(pc, list, section, i, t, selected, metrics, rows);
    }
    return bottom + 8;
}

ChangesScreenPaint paint_changes_screen(const PaintContext& pc, const Rect& panel, const RepoSnapshot& snapshot,
                                        std::optional<ChangeArea> selected_area, std::uint64_t selected_index,
                                        double changes_scroll, std::string_view commit_message) {
    const auto& colors = pc.theme.colors;
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, panel, colors.surface);
    draw_vline(pc, vesk_ui::surface::edge_on(colors.surface), panel.x1, panel.y0, panel.y1);

    const ChangesPanelMetrics metrics = changes_panel_metrics(pc.renderer, pc.theme);
    const Rect list{panel.x0, panel.y0, panel.x1, panel.y1 - metrics.commit_box_height};
    ChangesScreenPaint result;
    pc.scene.push_clip(pc.transform, vesk_ui::scene::Path::rect(list));
    const ChangeSection sections[] = {{"Staged Changes", snapshot.staged, ChangeArea::Staged, true},
                                      {"Unstaged Changes", snapshot.unstaged, ChangeArea::Unstaged, false},
                                      {"Untracked Files", snapshot.untracked, ChangeArea::Untracked, false}};
    double y = panel.y0 - changes_scroll;
    for (const ChangeSection& section : sections)
        y = paint_change_section(pc, list, section, y, selected_area, selected_index, metrics, result.rows);
    pc.scene.pop_clip();
    result.list_rect = list;
    result.content_height = y + changes_scroll - panel.y0;

    paint_commit_box(pc, panel, snapshot, commit_message, metrics, result);
    return result;
}

std::string commit_button_label(std::size_t staged) {
    if (staged == 0) return "Commit";
    return fmt::format("Commit {} file{}", staged, staged == 1 ? "" : "s");
}

bool commit_enabled(std::size_t staged, std::string_view message) {
    // The same trimming as the commit itself, so the button never promises what Enter refuses.
    return staged > 0 && !trim_unicode_space(message).empty();
}

std::string_view path_file_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view path_parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

}  // namespace tarvel
