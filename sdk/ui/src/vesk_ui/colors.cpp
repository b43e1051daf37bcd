#include "vesk_ui/tokens/colors.hpp"

#include <algorithm>
#include <cmath>

namespace vesk_ui::tokens::colors {
namespace {
uint8_t to8(float v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 1) return 255;
    return static_cast<uint8_t>(std::lround(v * 255.0f));
}
}  // namespace

std::array<uint8_t, 4> Color::rgba8() const { return {to8(r), to8(g), to8(b), to8(a)}; }

Color Color::with_alpha8(uint8_t alpha) const {
    auto c = rgba8();
    return from_rgb8(c[0], c[1], c[2], alpha);
}

Color Color::mix(const Color& o, float t) const {
    return {r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t};
}

Color Colors::categorical(const Colors& p, std::size_t index) {
    const Color table[categorical_count] = {p.info, p.success, p.graph_5, p.warning, p.graph_6, p.danger};
    return table[index % categorical_count];
}

Color Colors::lift(const Colors& p, float amount) {
    const float t = (1.0f - std::clamp(amount, 0.0f, 1.0f)) * 0.25f;
    Color c = p.surface.mix(p.text_primary, t);
    c.a = 1;
    return c;
}

}  // namespace vesk_ui::tokens::colors
