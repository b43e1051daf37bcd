#pragma once
#include "vesk_ui/geom.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/tokens/colors.hpp"

namespace vesk_ui::surface {

// A raised surface: the rounded fill with a one-pixel inner edge in edge_on(color).
void card(scene::Scene& scene, const Affine& transform, const Rect& rect, double radius, Color color);
// The colour of edges and rules on a surface of the given colour: a little darker on light
// surfaces, a little lighter on dark ones.
Color edge_on(Color surface_color);

}  // namespace vesk_ui::surface
