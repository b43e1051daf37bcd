#pragma once
// The tests a press or a pointer move runs on the zones of the last frame, and what a move over
// them changes: the hovered hunk and remote buttons.

#include "app/hit_zones.hpp"
#include "app/tarvel_app.hpp"

namespace tarvel {

// For the single rectangles the root widget keeps: one never given a width does not hit.
bool rect_hit(const Rect& rect, double x, double y);

std::vector<ChangeZone> change_zones_from(const std::vector<ChangeRow>& rows);
std::vector<BranchZone> branch_zones_from(const std::vector<BranchRow>& rows);

std::optional<ChangeListTarget> change_zone_hit(const ChangeZone& zone, double x, double y);
std::optional<BranchPanelTarget> branch_zone_hit(const BranchZone& zone, double x, double y);
// The first zone of the list, in recording order, that the point hits.
std::optional<ChangeListTarget> first_change_hit(const std::vector<ChangeZone>& zones, double x, double y);
std::optional<BranchPanelTarget> first_branch_hit(const std::vector<BranchZone>& zones, double x, double y);

// "Toggle" or "Discard".
std::string_view hunk_action_name(HunkAction action);

std::optional<std::pair<std::uint64_t, HunkAction>> hit_hunk_button(const std::vector<HunkButtonZone>& zones, double x,
                                                                    double y);
// Only the hunk: both of its buttons are drawn hovered, whichever is under the pointer.
std::optional<std::uint64_t> hover_hunk_button(const std::vector<HunkButtonZone>& zones, double x, double y);
// The kind of the first remote button the point is over; other branch targets are passed over.
std::optional<RemoteKind> hover_remote_button(const std::vector<BranchZone>& zones, double x, double y);

void update_pointer_hover(TarvelApp& app, double x, double y);

}  // namespace tarvel
