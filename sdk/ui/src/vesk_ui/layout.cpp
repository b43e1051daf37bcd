#include "vesk_ui/layout.hpp"

#include <limits>

namespace vesk_ui::layout {
namespace {

double resolve(const Dimension& d, double available) {
    switch (d.kind) {
    case Dimension::Kind::Points: return d.value;
    case Dimension::Kind::Percent: return available * d.value / 100.0;
    case Dimension::Kind::Auto: break;
    }
    return available;
}

}  // namespace

std::expected<NodeId, LayoutError> LayoutTree::new_leaf(Style style) {
    if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(LayoutError{"layout tree is full"});
    nodes_.push_back(Node{style, {}});
    return NodeId{static_cast<std::uint32_t>(nodes_.size() - 1)};
}

void LayoutTree::compute(NodeId root, Size available) {
    if (root.v >= nodes_.size()) return;
    Node& n = nodes_[root.v];
    n.computed.location = Point{0, 0};
    n.computed.size = Size{resolve(n.style.width, available.w), resolve(n.style.height, available.h)};
}

const Layout& LayoutTree::layout(NodeId node) const {
    static const Layout empty{};
    return node.v < nodes_.size() ? nodes_[node.v].computed : empty;
}

void LayoutTree::clear() { nodes_.clear(); }

}  // namespace vesk_ui::layout
