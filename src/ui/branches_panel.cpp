#include "ui/branches_panel.hpp"

#include "ui/hit_zones.hpp"

#include "git/remote_url.hpp"

#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>
#include <vesk_ui/widgets/button.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace tarvel {

using vesk_ui::text::TextStyle;
using Colors = vesk_ui::tokens::colors::Colors;

namespace {

constexpr double top_band_height = 56;
constexpr double margin = 16;  // panel edges, card gaps, row insets
constexpr double cards_top = 72;
constexpr double card_radius = 10;
constexpr double card_title_band = 40;
constexpr double card_body_top = 48;
constexpr double card_body_bottom = 12;
constexpr double remote_button_height = 30;
constexpr double remote_button_top = 13;
constexpr double remote_button_gap = 8;
constexpr double remote_button_min_width = 72;
constexpr double branch_row_step = 26;
constexpr double stash_row_step = 26;
constexpr double remote_row_step = 40;
constexpr std::uint8_t tag_fill_alpha = 220;

// Line breaks (an annotation's paragraphs) become single spaces: every row is one line.
std::string on_one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_break = false;
    for (const char c : text) {
        const bool line_break = c == '\n' || c == '\r';
        if (line_break && !in_break) out.push_back(' ');
        else if (!line_break) out.push_back(c);
        in_break = line_break;
    }
    return out;
}

// One line elided to `width`, so a long name never runs into the next row or the columns
// beside it; the accessibility tree carries the whole text.
void draw_elided(const PaintContext& pc, std::string_view text, Color color, const TextStyle& style, double width,
                 double x, double y) {
    const std::string shown = pc.renderer.elide_to_width_style(on_one_line(text), style, std::max(width, 0.0));
    pc.renderer.draw_text_styled(pc.scene, pc.transform.pre_translate(x, y), shown, color, style);
}

// Returns the left edge of the leftmost button.
double paint_remote_buttons(const PaintContext& pc, const Rect& panel, std::optional<RemoteKind> hovered,
                            std::vector<BranchRow>& rows) {
    struct Remote {
        RemoteKind kind;
        std::string_view label;
    };
    double right = panel.x1 - margin;
    for (const Remote remote :
         {Remote{RemoteKind::Push, "Push"}, Remote{RemoteKind::Pull, "Pull"}, Remote{RemoteKind::Fetch, "Fetch"}}) {
        const double width =
            std::max(pc.renderer.measure_weighted(remote.label, 12, 1).width + 32, remote_button_min_width);
        const Rect rect{right - width, panel.y0 + remote_button_top, right,
                        panel.y0 + remote_button_top + remote_button_height};
        const std::uint8_t variant = remote.kind == RemoteKind::Push ? 1 : 0;
        vesk_ui::widgets::Button::paint(pc.scene, pc.renderer, pc.transform, pc.theme,
                                        {remote.label, rect, 6, 12, 1, variant, hovered == remote.kind, false});
        rows.push_back({BranchPanelTarget::Remote{remote.kind}, rect});
        right = rect.x0 - remote_button_gap;
    }
    return right + remote_button_gap;
}

void paint_branch_rows(const PaintContext& pc, const Rect& body, const RepoSnapshot& snapshot,
                       std::vector<BranchRow>& rows) {
    const auto& colors = pc.theme.colors;
    const double bw = body.width();
    const BranchRecord* head = current_branch(snapshot);
    double y = body.y0 + 4;
    for (const BranchRecord& branch : snapshot.branches) {
        if (y > body.y1 - 18) break;
        const bool current = &branch == head;
        const Color dot = current ? colors.accent : branch.is_remote ? colors.success : colors.text_secondary;
        vesk_ui::paint::fill_round(pc.scene, pc.transform, {body.x0 + 16, y + 6, body.x0 + 22, y + 12}, 3, dot);
        const TextStyle name_style = TextStyle::sized(12.5f).with_weight(current ? 2 : 0);
        draw_elided(pc, branch.name, current ? colors.accent : colors.text_primary, name_style, bw - 170, body.x0 + 30,
                    y);

        double id_right = body.x1 - margin, checkout_right = body.x1 - margin;
        if (!current && !branch.is_remote) {
            draw_weighted_text(pc, "✕", colors.danger, 1, 12, body.x1 - 30, y);
            rows.push_back({BranchPanelTarget::Delete{branch.name}, {body.x1 - 32, y, body.x1 - 16, y + 16}});
            id_right = body.x1 - 40;
            checkout_right = body.x1 - 32 - pc.theme.space_b;
        }
        const double id_width = measure_mono(pc.renderer, branch.target, 11).width;
        draw_mono_text(pc, branch.target, colors.text_muted, 11, id_right - id_width, y + 1);
        if (branch.ahead != 0 || branch.behind != 0) {
            const std::string counts = fmt::format("↑{} ↓{}", branch.ahead, branch.behind);
            const double width = pc.renderer.measure(counts, 10.5f).width;
            draw_plain_text(pc, counts, colors.text_secondary, 10.5f, id_right - id_width - 10 - width, y + 1);
        }
        if (!current)
            rows.push_back({BranchPanelTarget::Checkout{branch.name}, {body.x0, y - 2, checkout_right, y + 20}});
        y += branch_row_step;
    }
}

void paint_tag_rows(const PaintContext& pc, const Rect& body, const RepoSnapshot& snapshot) {
    const auto& colors = pc.theme.colors;
    const double pill = pill_height(pc.renderer, 12);
    const double step = std::max(pill + 10, 28.0);
    const double line = pc.renderer.measure("Ag", 11).height;
    double y = body.y0 + 4;
    for (const TagRecord& tag : snapshot.tags) {
        if (y > body.y1 - pill) break;
        const double pw = measure_pill(pc.renderer, tag.name, 12);
        paint_pill(pc, tag.name, colors.background, colors.warning.with_alpha8(tag_fill_alpha), PillForm::Filled,
                   body.x0 + 16, y, 12);
        const auto target = measure_mono(pc.renderer, tag.target, 11);
        draw_mono_text(pc, tag.target, colors.text_muted, 11, body.x1 - 16 - target.width,
                       y + (pill - target.height) / 2);
        if (tag.message)
            draw_elided(pc, *tag.message, colors.text_secondary, TextStyle::sized(11), body.width() - pw - 98,
                        body.x0 + 32 + pw, y + (pill - line) / 2);
        y += step;
    }
}

void paint_stash_rows(const PaintContext& pc, const Rect& body, const RepoSnapshot& snapshot,
                      std::vector<BranchRow>& rows) {
    const auto& colors = pc.theme.colors;
    if (snapshot.stashes.empty()) {
        draw_plain_text(pc, "No stashed changes", colors.text_muted, 12, body.x0 + 16, body.y0 + 6);
        return;
    }
    const double apply_width = pc.renderer.measure_weighted("Apply", 11, 1).width;
    double y = body.y0 + 4;
    for (const StashRecord& stash : snapshot.stashes) {
        if (y > body.y1 - 18) break;
        const std::string name = fmt::format("stash@{{{}}}", stash.index);
        const double sw = measure_mono(pc.renderer, name, 11).width;
        draw_mono_text(pc, name, colors.accent, 11, body.x0 + 16, y + 1);
        draw_elided(pc, stash.message, colors.text_primary, TextStyle::sized(12), body.width() - sw - 90,
                    body.x0 + 24 + sw, y);
        const double apply_x = body.x1 - 14 - apply_width;
        draw_weighted_text(pc, "Apply", colors.accent, 1, 11, apply_x, y + 1);
        rows.push_back({BranchPanelTarget::ApplyStash{stash.index, stash.id}, {apply_x - 6, y - 2, body.x1, y + 18}});
        y += stash_row_step;
    }
}

void paint_remote_rows(const PaintContext& pc, const Rect& body, const RepoSnapshot& snapshot) {
    const auto& colors = pc.theme.colors;
    double y = body.y0 + 4;
    for (const RemoteRecord& remote : snapshot.remotes) {
        if (y > body.y1 - 28) break;
        draw_weighted_text(pc, remote.name, colors.text_primary, 1, 12.5f, body.x0 + 16, y);
        // A password kept in the URL is never painted; the stored URL stays as it is.
        draw_elided(pc, masked_remote_url(remote.url), colors.text_secondary, TextStyle::sized(11), body.width() - 32,
                    body.x0 + 16, y + 16);
        y += remote_row_step;
    }
}

template <class Rows>
void paint_card(const PaintContext& pc, const Rect& card, std::string_view title, std::size_t count,
                Rows&& paint_rows) {
    const Rect body = paint_section_header(pc, card, title, count);
    pc.scene.push_clip(pc.transform, vesk_ui::scene::Path::rect(body));
    paint_rows(body);
    pc.scene.pop_clip();
}

}  // namespace

const BranchRecord* current_branch(const RepoSnapshot& snapshot) {
    const auto it = std::find_if(snapshot.branches.begin(), snapshot.branches.end(),
                                 [](const BranchRecord& branch) { return branch.is_head; });
    return it == snapshot.branches.end() ? nullptr : &*it;
}

std::string current_branch_line(const RepoSnapshot& snapshot) {
    const BranchRecord* branch = current_branch(snapshot);
    // HEAD on a branch that has no commit yet: no branch record, no history, the branch's name.
    if (!branch && snapshot.history.empty() && !snapshot.head.starts_with("detached @ ") &&
        snapshot.head != "(no commits yet)")
        return "No commits yet";
    if (!branch) return "detached";
    return fmt::format("{}  ↑{} ↓{}", branch->upstream.value_or("no upstream"), branch->ahead, branch->behind);
}

BranchesPanelLayout branches_panel_layout(const Rect& panel) {
    const double w = (panel.x1 - panel.x0 - 48) / 2;
    const double h = ((panel.y1 - margin) - (panel.y0 + cards_top) - margin) / 2;
    const double left = panel.x0 + margin, right = panel.x0 + 32 + w, top = panel.y0 + cards_top;
    return {{panel.x0, panel.y0, panel.x1, panel.y0 + top_band_height},
            {left, top, left + w, top + h},
            {right, top, right + w, top + h},
            {left, panel.y0 + 88 + h, left + w, panel.y1 - margin},
            {right, panel.y0 + 88 + h, right + w, panel.y1 - margin}};
}

Rect paint_section_header(const PaintContext& pc, const Rect& card, std::string_view title, std::size_t count) {
    const auto& colors = pc.theme.colors;
    vesk_ui::surface::card(pc.scene, pc.transform, card, card_radius, colors.surface);
    const double title_y = centered_text_y(pc.renderer, title, 2, 13, card.y0, card_title_band);
    draw_weighted_text(pc, title, colors.text_primary, 2, 13, card.x0 + 16, title_y);
    const std::string number = fmt::format("{}", count);
    const double pill_x = card.x0 + 16 + pc.renderer.measure_weighted(title, 13, 2).width + 8;
    paint_pill(pc, number, colors.text_secondary, Colors::lift(colors, 0.72f), PillForm::Card, pill_x,
               card.y0 + (card_title_band - pill_height(pc.renderer, 12)) / 2, 12);
    draw_hline(pc, Colors::lift(colors, 0.35f), card.y0 + card_title_band, card.x0 + 12, card.x1 - 12);
    return {card.x0, card.y0 + card_body_top, card.x1, card.y1 - card_body_bottom};
}

BranchesPanelPaint paint_branches_panel(const PaintContext& pc, const Rect& panel, const RepoSnapshot& snapshot,
                                        std::optional<RemoteKind> hovered_remote_button, const Rect& band_input) {
    const auto& colors = pc.theme.colors;
    const BranchesPanelLayout layout = branches_panel_layout(panel);
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, panel, colors.background);
    vesk_ui::paint::fill_rect(pc.scene, pc.transform, layout.top_band, colors.surface);
    draw_hline(pc, vesk_ui::surface::edge_on(colors.surface), layout.top_band.y1, panel.x0, panel.x1);

    BranchesPanelPaint result;
    const double buttons_left = paint_remote_buttons(pc, panel, hovered_remote_button, result.rows);
    // The current branch's two lines end short of the new-branch input, or of the remote
    // buttons where there is no input.
    const double band_right = band_input.empty() ? buttons_left : std::min(buttons_left, band_input.x0);
    const double label_left = panel.x0 + margin;
    const double label_room = std::max(band_right - pc.theme.space_b - label_left, 0.0);
    draw_plain_text(pc, pc.renderer.elide_to_width(snapshot.head, 14, label_room), colors.text_primary, 14, label_left,
                    panel.y0 + 12);
    draw_plain_text(pc, pc.renderer.elide_to_width(current_branch_line(snapshot), 11.5f, label_room),
                    colors.text_secondary, 11.5f, label_left, panel.y0 + 32);

    paint_card(pc, layout.branches, "Branches", snapshot.branches.size(),
               [&](const Rect& body) { paint_branch_rows(pc, body, snapshot, result.rows); });
    paint_card(pc, layout.tags, "Tags", snapshot.tags.size(),
               [&](const Rect& body) { paint_tag_rows(pc, body, snapshot); });
    paint_card(pc, layout.stashes, "Stashes", snapshot.stashes.size(),
               [&](const Rect& body) { paint_stash_rows(pc, body, snapshot, result.rows); });
    paint_card(pc, layout.remotes, "Remotes", snapshot.remotes.size(),
               [&](const Rect& body) { paint_remote_rows(pc, body, snapshot); });
    return result;
}

}  // namespace tarvel
