#pragma once
// Colours and the palette roles the painters use.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk_ui::tokens::colors {

// Straight (not premultiplied) RGBA, each 0..1.
struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    static Color from_rgb8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    }
    static Color white() { return {1, 1, 1, 1}; }
    static Color black(float alpha = 1) { return {0, 0, 0, alpha}; }

    // The colour as 8-bit red, green, blue, alpha (rounded, clamped).
    std::array<uint8_t, 4> rgba8() const;
    // The 8-bit red, green and blue of this colour with the given 8-bit alpha.
    Color with_alpha8(uint8_t alpha) const;
    Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    // Linear mix towards `other` by t (0 = this, 1 = other), alpha included.
    Color mix(const Color& other, float t) const;
    friend bool operator==(const Color&, const Color&) = default;
};

// The palette. Field order is part of the contract: `success` comes first.
struct Colors {
    Color success, warning, danger, info, graph_5, graph_6, syntax_keyword, text_muted, text_body, text_primary,
        text_secondary, accent, accent_soft, background, surface, rule;

    static constexpr std::size_t categorical_count = 6;
    // One of six well-separated colours (author avatars, graph lanes); index taken modulo 6.
    static Color categorical(const Colors& palette, std::size_t index);
    // A tint between `surface` and `text_primary`: a larger amount stays closer to the surface.
    static Color lift(const Colors& palette, float amount);
};

}  // namespace vesk_ui::tokens::colors

namespace vesk_ui {
using tokens::colors::Color;
}
