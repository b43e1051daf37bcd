#pragma once
// The draw-time theme: palette plus length tokens (logical pixels).
#include "vesk_ui/tokens/colors.hpp"

namespace vesk_ui::theme {

enum class Mode : uint8_t { Light, Dark };

struct Theme {
    tokens::colors::Colors colors;
    float space_a = 4, space_b = 8, space_c = 12, space_d = 24;
    Mode mode = Mode::Light;

    static Theme light();
    static Theme dark();
};

}  // namespace vesk_ui::theme
