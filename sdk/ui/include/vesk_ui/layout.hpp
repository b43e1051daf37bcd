#pragma once
// A minimal layout tree: leaves sized in points or percent of the space they are given.
// The window's root widget asks for one full-size leaf and lays out its own content.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "vesk_ui/geom.hpp"

namespace vesk_ui::layout {

struct Dimension {
    enum class Kind : std::uint8_t { Auto, Points, Percent };
    Kind kind = Kind::Auto;
    float value = 0;  // points, or percent (100 = all)
    static Dimension percent(float v) { return {Kind::Percent, v}; }
    static Dimension points(float v) { return {Kind::Points, v}; }
    static Dimension automatic() { return {}; }
};

struct Style {
    Dimension width, height;
};

struct NodeId {
    std::uint32_t v = 0;
    bool operator==(const NodeId&) const = default;
};

struct Layout {
    Point location;
    Size size;
};

struct LayoutError {
    std::string message;
};

class LayoutTree {
public:
    std::expected<NodeId, LayoutError> new_leaf(Style style);
    // Sizes `root` within `available`; an Auto dimension takes all of it.
    void compute(NodeId root, Size available);
    // The computed layout; an unknown node reads as the empty layout.
    const Layout& layout(NodeId node) const;
    void clear();

private:
    struct Node {
        Style style;
        Layout computed;
    };
    std::vector<Node> nodes_;
};

}  // namespace vesk_ui::layout
