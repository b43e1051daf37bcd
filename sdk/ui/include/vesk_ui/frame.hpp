#pragma once
// One frame of a root widget, shared by the window loop and the headless harness:
// per-frame update, layout of the root node, then drawing into a fresh scene.
#include "vesk_ui/event.hpp"
#include "vesk_ui/layout.hpp"
#include "vesk_ui/scene.hpp"
#include "vesk_ui/text.hpp"
#include "vesk_ui/theme.hpp"
#include "vesk_ui/widget.hpp"

namespace vesk_ui {

class FrameBuilder {
public:
    // `frame.window` is the logical size; the scene is recorded in logical pixels.
    const scene::Scene& build(widget::Widget& root, app_state::StateDocument& document, text::TextRenderer& renderer,
                              const theme::Theme& theme, FrameContext& frame);
    const scene::Scene& scene() const { return scene_; }
    bool layout_failed() const { return layout_failed_; }

private:
    layout::LayoutTree tree_;
    scene::Scene scene_;
    bool layout_failed_ = false;
};

}  // namespace vesk_ui
