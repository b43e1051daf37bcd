/*
 * Builds the two fixed colour palettes, light and dark. Each factory starts from a default Theme,
 * assigns the same set of colour fields from 24-bit RGB literals and records its mode.
 */
#include "vesk_ui/theme.hpp"

#include <cstdint>

namespace vesk_ui::theme {
namespace {
using tokens::colors::Color;
// Splits 0xRRGGBB into its three bytes: 0x2f6feb gives 0x2f, 0x6f and 0xeb, the casts keeping only
// the low 8 bits of each shift.
Color hex(uint32_t rgb) {
    return Color::from_rgb8(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb));
}
}  // namespace

// Colour fields not assigned here keep the values of a default-constructed Theme.
Theme Theme::light() {
    Theme t;
    auto& c = t.colors;
    c.success = hex(0x1a7f37);
    c.warning = hex(0x9a6700);
    c.danger = hex(0xcf222e);
    c.info = hex(0x0969da);
    c.graph_5 = hex(0x8250df);
    c.graph_6 = hex(0xbf3989);
    c.syntax_keyword = hex(0xa626a4);
    c.text_muted = hex(0x8c959f);
    c.text_body = hex(0x424a53);
    c.text_primary = hex(0x1f2328);
    c.text_secondary = hex(0x656d76);
    c.accent = hex(0x2f6feb);
    c.accent_soft = hex(0xdbe9ff);
    c.background = hex(0xffffff);
    c.surface = hex(0xf4f6f8);
    c.rule = hex(0xd0d7de);
    t.mode = Mode::Light;
    return t;
}

Theme Theme::dark() {
    Theme t;
    auto& c = t.colors;
    c.success = hex(0x3fb950);
    c.warning = hex(0xd29922);
    c.danger = hex(0xf85149);
    c.info = hex(0x58a6ff);
    c.graph_5 = hex(0xbc8cff);
    c.graph_6 = hex(0xdb61a2);
    c.syntax_keyword = hex(0xff7b72);
    c.text_muted = hex(0x6e7681);
    c.text_body = hex(0xc9d1d9);
    c.text_primary = hex(0xe6edf3);
    c.text_secondary = hex(0x8d96a0);
    c.accent = hex(0x388bfd);
    c.accent_soft = hex(0x1c3352);
    c.background = hex(0x0d1117);
    c.surface = hex(0x161b22);
    c.rule = hex(0x30363d);
    t.mode = Mode::Dark;
    return t;
}

}  // namespace vesk_ui::theme
