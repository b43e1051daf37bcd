#pragma once
// Accessibility nodes and the semantic actions offered on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk_ui/geom.hpp"

namespace vesk_ui::access {

namespace role {
inline constexpr uint16_t Window = 2, Tab = 6, ListItem = 9, Button = 17, TextInput = 25, Status = 33;
}

struct AccessNode {
    uint16_t role = 0;
    std::string label;
    std::optional<std::string> description, value;
    bool selected = false;
    Rect bounds;
    std::string id;
    uint64_t node_id = 0;
    std::vector<AccessNode> children;

    AccessNode() = default;
    AccessNode(uint16_t role, std::string label) : role(role), label(std::move(label)) {}

    AccessNode& with_label(std::string text) {
        label = std::move(text);
        return *this;
    }
    AccessNode& with_description(std::string text) {
        description = std::move(text);
        return *this;
    }
    AccessNode& with_value(std::string text) {
        value = std::move(text);
        return *this;
    }
    AccessNode& with_selected(bool on) {
        selected = on;
        return *this;
    }
    AccessNode& with_bounds(Rect r) {
        bounds = r;
        return *this;
    }
    AccessNode& with_id(std::string text, uint64_t numeric) {
        id = std::move(text);
        node_id = numeric;
        return *this;
    }
    static AccessNode with_children(AccessNode root, std::vector<AccessNode> kids) {
        root.children = std::move(kids);
        return root;
    }
    // Depth-first search by id text; null when absent.
    const AccessNode* find(std::string_view wanted) const;
};

enum class PlainAction : uint8_t { Click = 0, Focus = 1, Invoke = 2 };
struct SetValue {
    std::string text;
};
struct ReplaceSelection {
    std::string text;
};
using SemanticAction = std::variant<PlainAction, SetValue, ReplaceSelection>;

struct SemanticBinding {
    std::string id;
    std::vector<SemanticAction> actions;
};

// The actions each node with an id offers, by role: buttons, tabs and list rows can be clicked,
// text inputs focused and given a value; the root and status nodes offer none.
std::vector<SemanticBinding> semantic_action_bindings(const AccessNode& root);

}  // namespace vesk_ui::access
