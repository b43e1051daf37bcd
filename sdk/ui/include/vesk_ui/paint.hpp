#pragma once
#include "vesk_ui/geom.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/tokens/colors.hpp"

namespace vesk_ui::paint {

void fill_rect(scene::Scene& scene, const Affine& transform, const Rect& rect, Color color);
// Radius is clamped to half the shorter side: radius = size / 2 paints a disc or a pill.
void fill_round(scene::Scene& scene, const Affine& transform, const Rect& rect, double radius, Color color);

}  // namespace vesk_ui::paint
