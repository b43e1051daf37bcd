#pragma once
// Where the last frame painted each press target, and the tests a press or a pointer move runs on
// them: the first record, in painting order, that holds the point decides.

#include "app/press_targets.hpp"

#include <vesk_ui/geom.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel {

using vesk_ui::Rect;

// Left and top edges inside, right and bottom edges outside; an empty rectangle holds nothing.
bool point_in_rect(const Rect& rect, double x, double y);
// For the single rectangles the root widget keeps: one never given a width does not hit.
bool rect_hit(const Rect& rect, double x, double y);

// A painted row or button of the Changes screen and what a press on it asks for; the
// accessibility tree reads the same records.
struct ChangeRow {
    ChangeListTarget target;
    Rect rect;
    bool operator==(const ChangeRow&) const = default;
};

struct BranchRow {
    BranchPanelTarget target;
    Rect rect;
    bool operator==(const BranchRow&) const = default;
};

enum class HunkAction : std::uint8_t { Toggle = 0, Discard = 1 };

struct HunkButtonZone {
    std::uint64_t hunk = 0;  // index of the DiffHunk in the FileDiff shown
    Rect rect;
    HunkAction action = HunkAction::Toggle;
    bool operator==(const HunkButtonZone&) const = default;
};

struct TabZone {
    Screen screen = Screen::Changes;
    Rect rect;
    bool operator==(const TabZone&) const = default;
};

std::optional<ChangeListTarget> first_change_hit(const std::vector<ChangeRow>& rows, double x, double y);
std::optional<BranchPanelTarget> first_branch_hit(const std::vector<BranchRow>& rows, double x, double y);

// "Toggle" or "Discard".
std::string_view hunk_action_name(HunkAction action);

std::optional<std::pair<std::uint64_t, HunkAction>> hit_hunk_button(const std::vector<HunkButtonZone>& zones, double x,
                                                                    double y);
// Only the hunk: both of its buttons are drawn hovered, whichever is under the pointer.
std::optional<std::uint64_t> hover_hunk_button(const std::vector<HunkButtonZone>& zones, double x, double y);
// The kind of the first remote button the point is over; other branch targets are passed over.
std::optional<RemoteKind> hover_remote_button(const std::vector<BranchRow>& rows, double x, double y);

}  // namespace tarvel
