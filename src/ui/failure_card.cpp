/*
 * Paints the full status-line failure in a card under the header while the pointer rests on the
 * status text. It reads what paint_status_bar recorded this frame (failure text, status text
 * rectangle, header height), so the header must be painted first, and it records the card's
 * rectangle for hit tests.
 */
#include "ui/failure_card.hpp"

#include "ui/hit_zones.hpp"
#include "ui/narrow_layout.hpp"

#include <vesk_ui/surface.hpp>
#include <vesk_ui/text_style.hpp>

#include <algorithm>

namespace tarvel {

namespace {

constexpr double card_gap = 6;  // between the header's edge and the card
constexpr double card_padding = 10;
constexpr double card_max_width = 560;
constexpr double window_margin = 12;
constexpr float card_text_size = 12.5f;
constexpr float card_line_height = 1.3f;

bool pointer_rests_on_status(const TarvelApp& app) {
    return rect_hit(app.painted.status_text_rect, app.pointer.x, app.pointer.y);
}

}  // namespace

void paint_failure_card(TarvelApp& app, const PaintContext& pc) {
    // Cleared first, so a frame without the card leaves no old rectangle behind.
    app.painted.failure_card_rect = {};
    // Also not shown while the narrow layout's flap is open.
    if (app.painted.status_line_failure.empty() || !pointer_rests_on_status(app) || (is_narrow_layout(app) && is_flap_open(app)))
        return;
    const Rect& b = app.bounds_rect;
    // Starts at the status text but at least 12 from the window's left, at most 560 wide and 12
    // short of the right.
    const double x0 = std::max(app.painted.status_text_rect.x0, b.x0 + window_margin);
    const double width = std::min(card_max_width, b.x1 - window_margin - x0);
    const double text_width = width - 2 * card_padding;
    if (text_width <= 0) return;
    const auto style = vesk_ui::text::TextStyle::sized(card_text_size, card_line_height);
    const std::string& text = app.painted.status_line_failure;
    const double text_height = pc.renderer.measure_styled(text, style, text_width).height;
    const double y0 = b.y0 + app.painted.header_height + card_gap;
    // The card's bottom is held at the window's bottom.
    const Rect card{x0, y0, x0 + width, std::min(y0 + text_height + 2 * card_padding, b.y1)};
    vesk_ui::surface::card(pc.scene, pc.transform, card, 8, pc.theme.colors.surface);
    pc.renderer.draw_text_wrapped(pc.scene, pc.transform.pre_translate(x0 + card_padding, y0 + card_padding), text,
                                  pc.theme.colors.danger, style, text_width);
    app.painted.failure_card_rect = card;
}

}  // namespace tarvel
