#include "vesk_ui/frame.hpp"

#include <spdlog/spdlog.h>

namespace vesk_ui {

const scene::Scene& FrameBuilder::build(widget::Widget& root, app_state::StateDocument& document,
                                        text::TextRenderer& renderer, const theme::Theme& theme, FrameContext& frame) {
    root.frame_update(document);
    tree_.clear();
    auto node = root.root_layout_node(tree_);
    if (node) {
        tree_.compute(*node, frame.window);
        root.apply_layout(tree_, *node, Point{0, 0});
        layout_failed_ = false;
    } else if (!layout_failed_) {
        // Keep drawing with the previous bounds; say so once, not every frame.
        spdlog::error("root layout node could not be created: {}", node.error().message);
        layout_failed_ = true;
    }
    scene_.reset();
    frame.ime_area.reset();
    root.draw(scene_, Affine::identity(), renderer, theme, frame);
    return scene_;
}

}  // namespace vesk_ui
