/*
 * Pins the numeric values of three window-state enums and checks that a pending confirmation
 * matches only the exact file or hunk it was created for.
 */
#include "app/window_state.hpp"

#include <gtest/gtest.h>

using namespace tarvel;

TEST(WindowState, ValuesAndConfirmationMatching) {
    EXPECT_EQ(static_cast<int>(Screen::Branches), 2);
    EXPECT_EQ(static_cast<int>(InputFocus::None), 255);
    EXPECT_EQ(static_cast<std::uint64_t>(ConfirmationKind::None), 2u);
    EXPECT_TRUE(PendingConfirmation{}.is_none());

    const auto file = PendingConfirmation::discard_file(ChangeArea::Unstaged, "a.txt");
    EXPECT_TRUE(file.confirms_file(ChangeArea::Unstaged, "a.txt"));
    EXPECT_FALSE(file.confirms_file(ChangeArea::Untracked, "a.txt"));
    EXPECT_FALSE(file.confirms_file(ChangeArea::Unstaged, "b.txt"));

    // A different hunk index or a change to any single identity field, here the fourth, stops the
    // match; a hunk confirmation never confirms its whole file.
    const HunkIdentity shown{3, 2, 3, 4, 99};
    const auto hunk = PendingConfirmation::discard_hunk(ChangeArea::Unstaged, "a.txt", 1, shown);
    EXPECT_EQ(hunk.kind, ConfirmationKind::DiscardHunk);
    EXPECT_TRUE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 1, shown));
    EXPECT_FALSE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 0, shown));
    EXPECT_FALSE(hunk.confirms_hunk(ChangeArea::Unstaged, "a.txt", 1, HunkIdentity{3, 2, 3, 5, 99}));
    EXPECT_FALSE(hunk.confirms_file(ChangeArea::Unstaged, "a.txt"));
}
