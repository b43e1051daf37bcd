#pragma once
// The window's controls as a flat list of semantic entries under one root node, built afresh
// from TarvelApp and the geometry of the last frame, and the semantic actions performed on them.

#include "ui/hit_zones.hpp"
#include "ui/tarvel_app.hpp"

#include <vesk_ui/access.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvel {

struct HistoryRowTarget {
    std::uint64_t row = 0;
    bool operator==(const HistoryRowTarget&) const = default;
};

// What an action on the entry does: a row runs its own recorded target; every other control is
// pressed at the centre of its rectangle.
using SemanticTarget = std::variant<std::monostate, ChangeListTarget, BranchPanelTarget, HistoryRowTarget>;

struct SemanticEntry {
    std::string id;
    Rect rect;
    vesk_ui::access::AccessNode node;
    SemanticTarget target;
};

// A button entry: role 17, the label, bounds = rect.
SemanticEntry access_node(std::string id, std::string label, Rect rect);
// The 64-bit FNV-1a hash of the id's UTF-8 bytes followed by one byte 0xFF.
std::uint64_t semantic_node_id(std::string_view id);

std::vector<SemanticEntry> build_access_tree(const TarvelApp& app);
void build_screen_tabs(const TarvelApp& app, std::vector<SemanticEntry>& entries);

vesk_ui::access::AccessNode accessibility_root(const TarvelApp& app);
// Query kind 1: the rectangle of entry `index`; none past the end or for any other kind.
std::optional<Rect> accessibility_child_bounds(const TarvelApp& app, std::uint8_t kind, std::size_t index);
// True when performed. A press dispatches into `document` (the toggles write view settings).
bool perform_semantic_action(TarvelApp& app, std::string_view id, const vesk_ui::access::SemanticAction& action,
                             vesk_actions::ActionContext& context, app_state::StateDocument& document);

}  // namespace tarvel
