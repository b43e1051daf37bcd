#include "vesk_ui/paint.hpp"

#include "vesk_ui/surface.hpp"

namespace vesk_ui::paint {

void fill_rect(scene::Scene& scene, const Affine& transform, const Rect& rect, Color color) {
    if (rect.empty()) return;
    scene.fill(transform, color, scene::Path::rect(rect));
}

void fill_round(scene::Scene& scene, const Affine& transform, const Rect& rect, double radius, Color color) {
    if (rect.empty()) return;
    scene.fill(transform, color, scene::Path::rounded_rect(rect, radius));
}

}  // namespace vesk_ui::paint

namespace vesk_ui::surface {

void card(scene::Scene& scene, const Affine& transform, const Rect& rect, double radius, Color color) {
    if (rect.empty()) return;
    scene.fill(transform, color, scene::Path::rounded_rect(rect, radius));
    // The edge sits half a pixel inside so the one-pixel line stays within the card.
    const Rect edge = rect.inset(0.5);
    if (edge.empty()) return;
    scene.stroke(scene::Stroke{1.0, scene::Join::Round, scene::Cap::Butt}, transform, edge_on(color),
                 scene::Path::rounded_rect(edge, radius > 0.5 ? radius - 0.5 : 0));
}

Color edge_on(Color s) {
    const float luminance = 0.2126f * s.r + 0.7152f * s.g + 0.0722f * s.b;
    constexpr float shift = 0.12f;
    if (luminance > 0.5f) return {s.r * (1 - shift), s.g * (1 - shift), s.b * (1 - shift), s.a};
    return {s.r + (1 - s.r) * shift, s.g + (1 - s.g) * shift, s.b + (1 - s.b) * shift, s.a};
}

}  // namespace vesk_ui::surface
