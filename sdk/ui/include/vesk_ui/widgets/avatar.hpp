#pragma once
#include <string>
#include <string_view>

#include "vesk_ui/geom.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/text.hpp"

namespace vesk_ui::widgets {

struct Avatar {
    // Up to two upper-cased initials: first and last word of the name ("Jane Q Doe" -> "JD");
    // a single word gives its first character; an empty name gives "?".
    static std::string initials_for_name(std::string_view name);
    // A filled disc in `color` inscribed in `square` with the initials centred in white.
    static void draw_at(scene::Scene& scene, text::TextRenderer& renderer, const Affine& transform, const Rect& square,
                        std::string_view initials, Color color);
};

}  // namespace vesk_ui::widgets
