#pragma once
// Pointer targets recorded while painting a frame. The records live in the application because
// TarvelApp holds them; the painters fill them and ui/hit_zones.hpp tests presses and moves on them.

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

}  // namespace tarvel
