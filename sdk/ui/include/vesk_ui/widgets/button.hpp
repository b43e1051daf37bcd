#pragma once
#include <cstdint>
#include <string_view>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"

namespace vesk_ui::widgets {

namespace button_variant {
inline constexpr uint8_t Ordinary = 0, Main = 1, DestructiveArmed = 2, Destructive = 4;
}

struct ButtonDesc {
    std::string_view label;
    Rect rect;
    double radius = 6;
    float text_size = 12;
    uint8_t weight = 1;
    uint8_t variant = 0;  // 0 ordinary, 1 main, 2 armed destructive, 4 destructive at rest
    bool hovered = false;
    bool disabled = false;
};

struct Button {
    // Label centred in the rectangle and elided to it; an empty rectangle paints nothing.
    static void paint(scene::Scene& scene, text::TextRenderer& renderer, const Affine& transform,
                      const theme::Theme& theme, const ButtonDesc& desc);
};

}  // namespace vesk_ui::widgets
