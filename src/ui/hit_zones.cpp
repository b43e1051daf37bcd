/*
 * Hit tests on the rectangles and zone lists recorded by the last painted frame. Each list search
 * returns the first record, in vector order, whose rectangle holds the point. The typed wrappers
 * then turn that record into the press target, hunk action or remote kind that the caller acts on.
 */
#include "ui/hit_zones.hpp"

namespace tarvel {

bool point_in_rect(const Rect& rect, double x, double y) {
    // Half-open bounds, so two rectangles that share an edge never both hold a point on it.
    return rect.x0 <= x && x < rect.x1 && rect.y0 <= y && y < rect.y1;
}

bool rect_hit(const Rect& rect, double x, double y) {
    if (rect.x1 <= rect.x0) return false;
    return point_in_rect(rect, x, y);
}

namespace {

template <class Row>
const Row* first_row_hit(const std::vector<Row>& rows, double x, double y) {
    for (const Row& row : rows)
        if (point_in_rect(row.rect, x, y)) return &row;
    return nullptr;
}

}  // namespace

std::optional<ChangeListTarget> first_change_hit(const std::vector<ChangeRow>& rows, double x, double y) {
    if (const ChangeRow* row = first_row_hit(rows, x, y)) return row->target;
    return std::nullopt;
}

std::optional<BranchPanelTarget> first_branch_hit(const std::vector<BranchRow>& rows, double x, double y) {
    if (const BranchRow* row = first_row_hit(rows, x, y)) return row->target;
    return std::nullopt;
}

std::string_view hunk_action_name(HunkAction action) { return action == HunkAction::Discard ? "Discard" : "Toggle"; }

std::optional<std::pair<std::uint64_t, HunkAction>> hit_hunk_button(const std::vector<HunkButtonZone>& zones, double x,
                                                                    double y) {
    if (const HunkButtonZone* zone = first_row_hit(zones, x, y)) return std::pair{zone->hunk, zone->action};
    return std::nullopt;
}

std::optional<std::uint64_t> hover_hunk_button(const std::vector<HunkButtonZone>& zones, double x, double y) {
    // The action is dropped, so hovering either button of a hunk gives the same result.
    if (auto hit = hit_hunk_button(zones, x, y)) return hit->first;
    return std::nullopt;
}

std::optional<RemoteKind> hover_remote_button(const std::vector<BranchRow>& rows, double x, double y) {
    // Unlike first_branch_hit, this keeps scanning past rows that hold the point but are not
    // remote targets.
    for (const BranchRow& row : rows) {
        if (!point_in_rect(row.rect, x, y)) continue;
        if (const auto* remote = std::get_if<BranchPanelTarget::Remote>(&row.target.value)) return remote->kind;
    }
    return std::nullopt;
}

}  // namespace tarvel
