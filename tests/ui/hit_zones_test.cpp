#include "ui/hit_zones.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(HitZones, ContainmentEdges) {
    const Rect button{10, 20, 30, 40};
    struct Case {
        double x, y;
        bool inside;
    };
    for (const Case& c : {Case{10, 20, true},
                          {29.999, 39.999, true},
                          {30, 25, false},
                          {15, 40, false},
                          {9.999, 25, false},
                          {15, 19.999, false}}) {
        EXPECT_EQ(point_in_rect(button, c.x, c.y), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(rect_hit(button, c.x, c.y), c.inside) << c.x << "," << c.y;
    }
    for (const Rect& empty : {Rect{10, 20, 10, 40}, Rect{10, 20, 30, 20}, Rect{30, 20, 10, 40}, Rect{}}) {
        EXPECT_FALSE(point_in_rect(empty, 10, 20));
        EXPECT_FALSE(rect_hit(empty, 10, 20));
        EXPECT_FALSE(first_change_hit({ChangeRow{{}, empty}}, 10, 20));
    }
}

TEST(HitZones, FirstRecordedWinsAndGapsHitNothing) {
    // A row's toggle button, then its body stopping short of the button.
    const std::vector<ChangeRow> rows{
        {{ChangeTargetKind::ToggleFile, ChangeArea::Unstaged, 2}, {200, 0, 220, 24}},
        {{ChangeTargetKind::SelectRow, ChangeArea::Unstaged, 2}, {0, 0, 194, 24}},
        {{ChangeTargetKind::SelectRow, ChangeArea::Unstaged, 3}, {0, 0, 300, 48}},
    };
    EXPECT_EQ(first_change_hit(rows, 205, 10), rows[0].target);
    EXPECT_EQ(first_change_hit(rows, 5, 10), rows[1].target);
    EXPECT_EQ(first_change_hit(rows, 197, 30), rows[2].target);
    EXPECT_EQ(first_change_hit(rows, 197, 10), rows[2].target);
    EXPECT_FALSE(first_change_hit(rows, 310, 10));
}

TEST(HitZones, BranchTargetIsAnIndependentCopy) {
    std::optional<BranchPanelTarget> taken;
    {
        const std::vector<BranchRow> rows{{BranchPanelTarget::Checkout{"feature/x"}, {0, 0, 100, 20}}};
        taken = first_branch_hit(rows, 50, 10);
        EXPECT_FALSE(first_branch_hit(rows, 150, 10));
    }
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::get<BranchPanelTarget::Checkout>(taken->value).name, "feature/x");
}

TEST(HitZones, HunkButtonsAndHover) {
    const std::vector<HunkButtonZone> zones{
        {0, {400, 100, 480, 120}, HunkAction::Toggle},
        {0, {490, 100, 560, 120}, HunkAction::Discard},
        {1, {400, 300, 480, 320}, HunkAction::Toggle},
    };
    EXPECT_EQ(hit_hunk_button(zones, 500, 110), (std::pair<std::uint64_t, HunkAction>{0, HunkAction::Discard}));
    EXPECT_EQ(hit_hunk_button(zones, 400, 300), (std::pair<std::uint64_t, HunkAction>{1, HunkAction::Toggle}));
    EXPECT_FALSE(hit_hunk_button(zones, 485, 110));
    EXPECT_EQ(hover_hunk_button(zones, 500, 110), 0u);
    EXPECT_FALSE(hover_hunk_button(zones, 560, 110));
    EXPECT_EQ(hunk_action_name(HunkAction::Toggle), "Toggle");
    EXPECT_EQ(hunk_action_name(HunkAction::Discard), "Discard");
}

TEST(HitZones, RemoteHoverPassesOverOtherTargets) {
    const std::vector<BranchRow> rows{
        {BranchPanelTarget::Checkout{"main"}, {0, 0, 300, 300}},
        {BranchPanelTarget::Remote{RemoteKind::Pull}, {10, 10, 50, 30}},
        {BranchPanelTarget::Remote{RemoteKind::Push}, {10, 10, 50, 30}},
    };
    EXPECT_EQ(hover_remote_button(rows, 20, 20), RemoteKind::Pull);
    EXPECT_FALSE(hover_remote_button(rows, 200, 200));
}

}  // namespace
}  // namespace tarvel
