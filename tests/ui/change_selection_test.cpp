// The arrow keys' walk over the three change lists as one.
#include "ui/change_selection.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvel {
namespace {

using A = ChangeArea;

TarvelApp app_with(std::size_t staged, std::size_t unstaged, std::size_t untracked) {
    RepoSnapshot snapshot = empty_snapshot();
    for (std::size_t i = 0; i < staged; ++i) snapshot.staged.push_back({"s" + std::to_string(i), {}, 0, 0, A::Staged});
    for (std::size_t i = 0; i < unstaged; ++i)
        snapshot.unstaged.push_back({"u" + std::to_string(i), {}, 0, 0, A::Unstaged});
    for (std::size_t i = 0; i < untracked; ++i)
        snapshot.untracked.push_back({"n" + std::to_string(i), {}, 0, 0, A::Untracked});
    return build_app_state(std::move(snapshot), {});
}

TEST(ChangeSelection, ArrowsWalkTheJoinedListsAndStopAtBothEnds) {
    struct Case {
        const char* name;
        std::size_t staged, unstaged, untracked;
        std::optional<A> area;
        std::uint64_t index;
        int delta;
        std::optional<A> want_area;
        std::uint64_t want_index;
    };
    const Case cases[] = {
        {"down from the last staged to the first unstaged", 2, 1, 1, A::Staged, 1, +1, A::Unstaged, 0},
        {"down from the last staged to the first untracked", 2, 0, 1, A::Staged, 1, +1, A::Untracked, 0},
        {"down on the last untracked stays", 1, 1, 2, A::Untracked, 1, +1, A::Untracked, 1},
        {"up on the first staged stays", 2, 1, 1, A::Staged, 0, -1, A::Staged, 0},
        {"up from the first untracked to the last unstaged", 0, 3, 1, A::Untracked, 0, -1, A::Unstaged, 2},
        {"nothing selected counts as the first row", 1, 1, 0, std::nullopt, 0, +1, A::Unstaged, 0},
        {"an index past its list is clamped", 1, 2, 0, A::Staged, 40, +1, A::Unstaged, 1},
        {"empty lists change nothing", 0, 0, 0, std::nullopt, 0, +1, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        TarvelApp app = app_with(c.staged, c.unstaged, c.untracked);
        app.selected_area = c.area;
        app.selected_index = c.index;
        app.diff_scroll = 120;
        move_change_selection(app, c.delta);
        EXPECT_EQ(app.selected_area, c.want_area) << c.name;
        EXPECT_EQ(app.selected_index, c.want_index) << c.name;
        if (c.want_area) {
            EXPECT_EQ(app.diff_scroll, 0) << c.name;
        }
    }
}

TEST(ChangeSelection, AMoveCancelsAPendingDiscardAndAHeldEndKeepsIt) {
    TarvelApp app = app_with(0, 2, 0);
    app.selected_area = A::Unstaged;
    app.selected_index = 1;
    app.pending_confirmation = PendingConfirmation::discard_file(A::Unstaged, "u1");
    move_change_selection(app, +1);  // already the last row
    EXPECT_EQ(app.pending_confirmation.kind, ConfirmationKind::DiscardFile);
    move_change_selection(app, -1);
    EXPECT_TRUE(app.pending_confirmation.is_none());
    EXPECT_EQ(app.selected_index, 0u);
}

TEST(ChangeSelection, ArrowsVisitStagedThenUnstagedThenUntracked) {
    TarvelApp app = app_with(1, 2, 1);
    app.selected_area = A::Staged;
    app.selected_index = 0;
    std::string order;
    for (int step = 0; step < 5; ++step) {
        const auto& list = *app.selected_area == A::Staged     ? app.snapshot.staged
                           : *app.selected_area == A::Unstaged ? app.snapshot.unstaged
                                                               : app.snapshot.untracked;
        order += list.at(app.selected_index).path + " ";
        move_change_selection(app, +1);
    }
    EXPECT_EQ(order, "s0 u0 u1 n0 n0 ");
}

}  // namespace
}  // namespace tarvel
