#include "vesk_ui/widgets.hpp"

#include "vesk_format/utf8.hpp"

#include <glib.h>
#include <algorithm>
#include <cmath>

#include "vesk_ui/paint.hpp"
#include "vesk_ui/surface.hpp"

namespace vesk_ui::widgets {

namespace {

struct ButtonLook {
    Color fill;
    Color text;
    bool card = false;  // a surface with an edge instead of a plain fill
};

ButtonLook look_for(const theme::Theme& theme, const ButtonDesc& d) {
    const auto& c = theme.colors;
    const bool hover = d.hovered && !d.disabled;
    switch (d.variant) {
    case button_variant::Main: return {hover ? c.accent.mix(Color::black(), 0.12f) : c.accent, Color::white()};
    case button_variant::DestructiveArmed:
        return {hover ? c.danger.mix(Color::black(), 0.12f) : c.danger, Color::white()};
    case button_variant::Destructive: return {hover ? c.danger.with_alpha(0.14f) : c.background, c.danger, !hover};
    default: {
        const Color base = tokens::colors::Colors::lift(c, 0.72f);
        return {hover ? base.mix(c.text_primary, 0.08f) : base, c.text_primary, true};
    }
    }
}

}  // namespace

void Button::paint(scene::Scene& scene, text::TextRenderer& renderer, const Affine& transform,
                   const theme::Theme& theme, const ButtonDesc& d) {
    if (d.rect.empty()) return;
    ButtonLook look = look_for(theme, d);
    if (d.disabled) {
        look.fill.a *= 0.45f;
        look.text.a *= 0.45f;
    }
    if (look.card) surface::card(scene, transform, d.rect, d.radius, look.fill);
    else paint::fill_round(scene, transform, d.rect, d.radius, look.fill);

    const text::TextStyle style = text::TextStyle::sized(d.text_size).with_weight(d.weight);
    const std::string label = renderer.elide_to_width_style(d.label, style, std::max(0.0, d.rect.width() - 8));
    if (label.empty()) return;
    const auto extent = renderer.measure_styled(label, style);
    const Point c = d.rect.center();
    renderer.draw_text_styled(scene, transform * Affine::translate(c.x - extent.width / 2, c.y - extent.height / 2),
                              label, look.text, style);
}

std::string Avatar::initials_for_name(std::string_view name) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && (name[i] == ' ' || name[i] == '\t' || name[i] == '\n')) ++i;
        const std::size_t start = i;
        while (i < name.size() && name[i] != ' ' && name[i] != '\t' && name[i] != '\n') ++i;
        if (i > start) words.push_back(name.substr(start, i - start));
    }
    auto first_letter = [](std::string_view word) -> std::string {
        if (word.find('\0') != std::string_view::npos || !vesk_format::utf8::is_valid(word)) {
            const char c = word[0];
            return (static_cast<unsigned char>(c) < 0x80) ? std::string(1, c) : std::string();
        }
        // The first character with its combining marks, upper-cased.
        const char* p = word.data();
        const char* end = p + word.size();
        const char* q = g_utf8_next_char(p);
        while (q < end && g_unichar_ismark(g_utf8_get_char(q))) q = g_utf8_next_char(q);
        gchar* up = g_utf8_strup(p, q - p);
        std::string out(up);
        g_free(up);
        return out;
    };
    if (words.empty()) return {};
    std::string out = first_letter(words.front());
    if (words.size() > 1) out += first_letter(words.back());
    return out;
}

void Avatar::draw_at(scene::Scene& scene, text::TextRenderer& renderer, const Affine& transform, const Rect& square,
                     std::string_view initials, Color color) {
    if (square.empty()) return;
    const double side = std::min(square.width(), square.height());
    paint::fill_round(scene, transform, square, side / 2, color);
    if (initials.empty()) return;
    const text::TextStyle style = text::TextStyle::sized(static_cast<float>(std::max(1.0, side * 0.42))).with_weight(2);
    const auto extent = renderer.measure_styled(initials, style);
    const Point c = square.center();
    renderer.draw_text_styled(scene, transform * Affine::translate(c.x - extent.width / 2, c.y - extent.height / 2),
                              initials, Color::white(), style);
}

double FlapState::reveal() const { return std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0); }
double FlapState::slide() const { return reveal(); }

}  // namespace vesk_ui::widgets
