#pragma once
// What a press on the Changes or Branches screen asks for, as the commands take it; the window
// records where each target was painted (ui/hit_zones.hpp).

#include "app/window_state.hpp"
#include "git/repo_snapshot.hpp"
#include "transport/remote_job.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvel {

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
        std::string id;  // the stash shown at `index` (its commit's full id), which the apply must still find there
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

}  // namespace tarvel
