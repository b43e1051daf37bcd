#pragma once
// Pointer targets recorded while painting a frame, and the tests the next press and move run on
// them. The records live in core because TarvelApp holds them; the painters fill them.

#include "app/window_state.hpp"
#include "git/repo_snapshot.hpp"
#include "transport/remote_job.hpp"

#include <vesk_ui/geom.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvel {

using vesk_ui::Rect;

// Left and top edges inside, right and bottom edges outside; an empty rectangle holds nothing.
bool point_in_rect(const Rect& rect, double x, double y);
// For the single rectangles the root widget keeps: one never given a width does not hit.
bool rect_hit(const Rect& rect, double x, double y);

enum class ChangeTargetKind : std::uint8_t {
    SelectRow = 0,
    ToggleFile = 1,
    StageAllLink = 2,
    UnstageAllLink = 3,
    CommitButton = 4,
    FocusMessage = 5,
};

// A changes-screen target. `area` is the list the row is painted in (a conflicted entry has area
// Unstaged but is painted among the staged changes); kinds without a row leave area and index unread.
struct ChangeListTarget {
    ChangeTargetKind kind = ChangeTargetKind::SelectRow;
    ChangeArea area = ChangeArea::Staged;
    std::uint64_t index = 0;

    bool operator==(const ChangeListTarget&) const = default;
};

struct BranchPanelTarget {
    struct Checkout {
        std::string name;
        bool operator==(const Checkout&) const = default;
    };
    struct Delete {
        std::string name;
        bool operator==(const Delete&) const = default;
    };
    struct ApplyStash {
        std::uint64_t index = 0;
        bool operator==(const ApplyStash&) const = default;
    };
    struct Remote {
        RemoteKind kind = RemoteKind::Fetch;
        bool operator==(const Remote&) const = default;
    };
    using Variant = std::variant<Checkout, Delete, ApplyStash, Remote>;
    Variant value;

    BranchPanelTarget() = default;
    template <class T>
    requires std::is_constructible_v<Variant, T&&> BranchPanelTarget(T&& v) : value(std::forward<T>(v)) {}
    bool operator==(const BranchPanelTarget&) const = default;
};

// One recorded press target: a test over its rectangle that hands out a copy of its target.
template <class Target>
class HitZone {
public:
    HitZone(Target target, Rect rect) : target_(std::move(target)), rect_(rect) {}

    std::optional<Target> operator()(double x, double y) const& {
        if (!point_in_rect(rect_, x, y)) return std::nullopt;
        return target_;
    }
    // The consuming form: the zone gives up what it owns.
    std::optional<Target> operator()(double x, double y) && {
        if (!point_in_rect(rect_, x, y)) return std::nullopt;
        return std::move(target_);
    }

    const Target& target() const { return target_; }
    const Rect& rect() const { return rect_; }

private:
    Target target_;
    Rect rect_;
};

using ChangeZone = HitZone<ChangeListTarget>;
using BranchZone = HitZone<BranchPanelTarget>;

// The plain records the painters build first; kept beside the zones for the accessibility tree.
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

std::vector<ChangeZone> change_zones_from(const std::vector<ChangeRow>& rows);
std::vector<BranchZone> branch_zones_from(const std::vector<BranchRow>& rows);

std::optional<ChangeListTarget> change_zone_hit(const ChangeZone& zone, double x, double y);
std::optional<BranchPanelTarget> branch_zone_hit(const BranchZone& zone, double x, double y);
// The first zone of the list, in recording order, that the point hits.
std::optional<ChangeListTarget> first_change_hit(const std::vector<ChangeZone>& zones, double x, double y);
std::optional<BranchPanelTarget> first_branch_hit(const std::vector<BranchZone>& zones, double x, double y);

enum class HunkAction : std::uint8_t { Toggle = 0, Discard = 1 };

// "Toggle" or "Discard".
std::string_view hunk_action_name(HunkAction action);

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

std::optional<std::pair<std::uint64_t, HunkAction>> hit_hunk_button(const std::vector<HunkButtonZone>& zones, double x,
                                                                    double y);
// Only the hunk: both of its buttons are drawn hovered, whichever is under the pointer.
std::optional<std::uint64_t> hover_hunk_button(const std::vector<HunkButtonZone>& zones, double x, double y);
// The kind of the first remote button the point is over; other branch targets are passed over.
std::optional<RemoteKind> hover_remote_button(const std::vector<BranchZone>& zones, double x, double y);

}  // namespace tarvel
