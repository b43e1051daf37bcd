#include "vesk_ui/access.hpp"

namespace vesk_ui::access {

const AccessNode* AccessNode::find(std::string_view wanted) const {
    if (id == wanted) return this;
    for (const auto& child : children)
        if (const AccessNode* hit = child.find(wanted)) return hit;
    return nullptr;
}

namespace {
void collect(const AccessNode& node, std::vector<SemanticBinding>& out) {
    if (!node.id.empty()) {
        std::vector<SemanticAction> actions;
        switch (node.role) {
        case role::Button:
        case role::Tab:
        case role::ListItem: actions = {PlainAction::Click}; break;
        case role::TextInput: actions = {PlainAction::Focus, SetValue{}, ReplaceSelection{}}; break;
        default: break;
        }
        if (!actions.empty()) out.push_back({node.id, std::move(actions)});
    }
    for (const auto& child : node.children) collect(child, out);
}
}  // namespace

std::vector<SemanticBinding> semantic_action_bindings(const AccessNode& root) {
    std::vector<SemanticBinding> out;
    collect(root, out);
    return out;
}

}  // namespace vesk_ui::access
