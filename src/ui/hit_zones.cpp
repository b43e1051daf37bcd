#include "ui/hit_zones.hpp"

namespace tarvel {

bool rect_hit(const Rect& rect, double x, double y) {
    if (rect.x1 <= rect.x0) return false;
    return point_in_rect(rect, x, y);
}

std::vector<ChangeZone> change_zones_from(const std::vector<ChangeRow>& rows) {
    std::vector<ChangeZone> zones;
    zones.reserve(rows.size());
    for (const ChangeRow& row : rows) zones.emplace_back(row.target, row.rect);
    return zones;
}

std::vector<BranchZone> branch_zones_from(const std::vector<BranchRow>& rows) {
    std::vector<BranchZone> zones;
    zones.reserve(rows.size());
    for (const BranchRow& row : rows) zones.emplace_back(row.target, row.rect);
    return zones;
}

std::optional<ChangeListTarget> change_zone_hit(const ChangeZone& zone, double x, double y) { return zone(x, y); }

std::optional<BranchPanelTarget> branch_zone_hit(const BranchZone& zone, double x, double y) { return zone(x, y); }

std::optional<ChangeListTarget> first_change_hit(const std::vector<ChangeZone>& zones, double x, double y) {
    for (const ChangeZone& zone : zones) {
        if (auto target = zone(x, y)) return target;
    }
    return std::nullopt;
}

std::optional<BranchPanelTarget> first_branch_hit(const std::vector<BranchZone>& zones, double x, double y) {
    for (const BranchZone& zone : zones) {
        if (auto target = zone(x, y)) return target;
    }
    return std::nullopt;
}

std::string_view hunk_action_name(HunkAction action) { return action == HunkAction::Discard ? "Discard" : "Toggle"; }

std::optional<std::pair<std::uint64_t, HunkAction>> hit_hunk_button(const std::vector<HunkButtonZone>& zones, double x,
                                                                    double y) {
    for (const HunkButtonZone& zone : zones) {
        if (point_in_rect(zone.rect, x, y)) return std::pair{zone.hunk, zone.action};
    }
    return std::nullopt;
}

std::optional<std::uint64_t> hover_hunk_button(const std::vector<HunkButtonZone>& zones, double x, double y) {
    if (auto hit = hit_hunk_button(zones, x, y)) return hit->first;
    return std::nullopt;
}

std::optional<RemoteKind> hover_remote_button(const std::vector<BranchZone>& zones, double x, double y) {
    for (const BranchZone& zone : zones) {
        const auto target = zone(x, y);
        if (!target) continue;
        if (const auto* remote = std::get_if<BranchPanelTarget::Remote>(&target->value)) return remote->kind;
    }
    return std::nullopt;
}

void update_pointer_hover(TarvelApp& app, double x, double y) {
    app.hovered_hunk_button = hover_hunk_button(app.hunk_zones, x, y);
    app.hovered_remote_button = hover_remote_button(app.branch_zones, x, y);
}

}  // namespace tarvel
