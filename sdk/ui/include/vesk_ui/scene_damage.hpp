#pragma once
// What changed between two frames, as the pixels of a pane that moved and the rectangles to draw
// again: a scroll moves what stays in view and draws only what comes in.
#include <vector>

#include "vesk_ui/scene.hpp"

namespace vesk_ui::scene {

// The pixels inside `box` move down by `dy` (up when negative); what comes in at an edge is left
// for a region to draw.
struct PixelShift {
    PixelRect box;
    int dy = 0;
};

struct FrameChange {
    std::vector<PixelShift> shifts;  // applied first
    std::vector<PixelRect> regions;  // then drawn
    bool empty() const { return shifts.empty() && regions.empty(); }
};

// As changed_regions, but where a clipped pane of `after` shows what `before` showed moved by
// whole device pixels, with nothing drawn over it, the pane's pixels are moved instead of drawn.
FrameChange frame_change(const Scene& before, const Scene& after, const text::TextRenderer& renderer, int width_px,
                         int height_px, double scale);
// Moves the pixels of one shift in a frame of ARGB32 pixels.
void apply_shift(void* pixels, int width_px, int height_px, int stride_bytes, const PixelShift& shift);

}  // namespace vesk_ui::scene
