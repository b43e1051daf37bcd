#include "ui/paint_primitives.hpp"

#include <vesk_ui/paint.hpp>
#include <vesk_ui/surface.hpp>
#include <vesk_ui/widgets/avatar.hpp>

#include <algorithm>
#include <cstring>

namespace tarvel {

using vesk_ui::text::Family;
using vesk_ui::text::TextStyle;
using vesk_ui::tokens::colors::Colors;

namespace {

constexpr std::uint8_t pill_weight = 1;
constexpr double pill_padding = 6;

std::uint64_t rotl(std::uint64_t v, int b) { return (v << b) | (v >> (64 - b)); }

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
                  v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t{p[i]} << (8 * i);
    return m;
}

TextStyle mono_style(float size) { return TextStyle{size, 0, Family::Mono}; }

}  // namespace

Color status_color(const Theme& theme, ChangeKind kind) {
    const auto& c = theme.colors;
    switch (kind) {
    case ChangeKind::Added: return c.success;
    case ChangeKind::Modified: return c.warning;
    case ChangeKind::Deleted: return c.danger;
    case ChangeKind::Renamed: return c.info;
    case ChangeKind::Untracked: return c.success;
    case ChangeKind::Conflicted: return c.danger;
    }
    return c.text_primary;
}

std::string_view status_letter(ChangeKind kind) { return change_kind_letter(kind); }

std::uint64_t author_hash(std::string_view name) {
    std::string bytes(name);
    bytes.push_back('\xff');
    SipState s;  // the all-zero key leaves the initial constants as they are
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.compress(load_le(data + i, 8));
    std::uint64_t last = load_le(data + whole, bytes.size() - whole) | (std::uint64_t{bytes.size() & 0xff} << 56);
    s.compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Color author_color(const Theme& theme, std::string_view name) {
    return Colors::categorical(theme.colors, author_hash(name) % Colors::categorical_count);
}

double font_line_height(const TextRenderer& renderer, float size, std::uint8_t weight) {
    return renderer.measure_weighted("Ag", size, weight).height;
}

double plain_line_height(const TextRenderer& renderer, float size) { return renderer.measure("Ag", size).height; }

double measure_toolbar_label(const TextRenderer& renderer, std::string_view text) {
    return renderer.measure_weighted(text, 12, 1).width;
}

TextExtent measure_mono(const TextRenderer& renderer, std::string_view text, float size) {
    return renderer.measure_styled(text, mono_style(size));
}

double measure_pill(const TextRenderer& renderer, std::string_view text, float size) {
    return renderer.measure_weighted(text, size, pill_weight).width + 2 * pill_padding;
}

double pill_height(const TextRenderer& renderer, float size) {
    return std::max(font_line_height(renderer, size, pill_weight) + 2.5, static_cast<double>(size) + 6);
}

double centered_text_y(const TextRenderer& renderer, std::string_view text, std::uint8_t weight, float size, double y0,
                       double height) {
    return y0 + (height - renderer.measure_weighted(text, size, weight).height) / 2;
}

double centered_mono_y(const TextRenderer& renderer, std::string_view text, float size, double y0, double height) {
    return y0 + (height - measure_mono(renderer, text, size).height) / 2;
}

void draw_weighted_text(const PaintContext& pc, std::string_view text, Color color, std::uint8_t weight, float size,
                        double x, double y) {
    pc.renderer.draw_text_weighted(pc.scene, pc.transform.pre_translate(x, y), text, color, weight, size);
}

void draw_mono_text(const PaintContext& pc, std::string_view text, Color color, float size, double x, double y) {
    pc.renderer.draw_text_styled(pc.scene, pc.transform.pre_translate(x, y), text, color, mono_style(size));
}

void draw_plain_text(const PaintContext& pc, std::string_view text, Color color, float size, double x, double y) {
    pc.renderer.draw_text(pc.scene, pc.transform.pre_translate(x, y), text, color, size);
}

double paint_pill(const PaintContext& pc, std::string_view text, Color text_color, Color fill_color, PillForm form,
                  double x, double y, float size) {
    double h = pill_height(pc.renderer, size);
    double w = measure_pill(pc.renderer, text, size);
    Rect rect{x, y, x + w, y + h};
    if (form == PillForm::Filled) vesk_ui::paint::fill_round(pc.scene, pc.transform, rect, h / 2, fill_color);
    else vesk_ui::surface::card(pc.scene, pc.transform, rect, h / 2, fill_color);
    double text_h = pc.renderer.measure_weighted(text, size, pill_weight).height;
    draw_weighted_text(pc, text, text_color, pill_weight, size, x + pill_padding, y + (h - text_h) / 2);
    return w + pill_padding;
}

void draw_hline(const PaintContext& pc, Color color, double y, double x0, double x1) {
    pc.scene.stroke({1, vesk_ui::scene::Join::Miter, vesk_ui::scene::Cap::Round}, pc.transform, color,
                    vesk_ui::scene::Path::line({x0, y}, {x1, y}));
}

void draw_vline(const PaintContext& pc, Color color, double x, double y0, double y1) {
    pc.scene.stroke({1, vesk_ui::scene::Join::Miter, vesk_ui::scene::Cap::Round}, pc.transform, color,
                    vesk_ui::scene::Path::line({x, y0}, {x, y1}));
}

double paint_avatar(const PaintContext& pc, std::string_view name, Color color, double x, double y, double size) {
    vesk_ui::widgets::Avatar::draw_at(pc.scene, pc.renderer, pc.transform, Rect{x, y, x + size, y + size},
                                      vesk_ui::widgets::Avatar::initials_for_name(name), color);
    return size;
}

}  // namespace tarvel
