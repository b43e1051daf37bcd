// The two-click discards as a user makes them: presses through the harness on a real repository,
// the armed buttons read from the painted scene, the result asked of the git CLI.
#include "app/controller.hpp"
#include "ui/accessibility.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/two_hunk_text.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;
using testing::WindowFrame;

using testing::lines;

struct DiscardRepo {
    TempRepo repo;
    DiscardRepo() {
        repo.commit_file("notes.txt", lines("first", "last"), "base");
        repo.write("notes.txt", lines("FIRST", "LAST"));
    }
    WindowFrame window() const {
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        select_change(*app, ChangeArea::Unstaged, 0);
        WindowFrame w(std::move(app), 1280, 800);
        w.draw();
        return w;
    }
};

const HunkButtonZone& discard_button(const TarvelApp& app, std::uint64_t hunk) {
    const auto& zones = app.painted.hunk_zones;
    const auto it = std::find_if(zones.begin(), zones.end(), [&](const HunkButtonZone& z) {
        return z.hunk == hunk && z.action == HunkAction::Discard;
    });
    EXPECT_NE(it, zones.end()) << "no Discard button for hunk " << hunk;
    return *it;
}

TEST(DiscardByPointer, FileNeedsASecondPressAndAnyOtherPressCancels) {
    const auto env = testing::clean_environment();
    DiscardRepo fixture;
    WindowFrame w = fixture.window();
    const Rect button = w.app().painted.discard_file_rect;
    ASSERT_FALSE(button.empty());
    EXPECT_TRUE(w.shows("Discard file"));

    w.press_centre(button);
    EXPECT_TRUE(w.shows("Discard file?"));
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("FIRST", "LAST"));

    // A press on the diff body, away from every button, cancels the armed discard.
    w.press({900, 700});
    EXPECT_TRUE(w.shows("Discard file"));
    EXPECT_FALSE(w.shows("Discard file?"));

    w.press_centre(w.app().painted.discard_file_rect);
    w.press_centre(w.app().painted.discard_file_rect);
    EXPECT_EQ(w.app().status_message, std::nullopt);
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("first", "last"));
    EXPECT_EQ(fixture.repo.git("status --porcelain"), "");
}

TEST(DiscardByPointer, HunkDiscardsOnlyTheHunkPressedTwice) {
    const auto env = testing::clean_environment();
    DiscardRepo fixture;
    WindowFrame w = fixture.window();
    ASSERT_EQ(w.app().painted.hunk_zones.size(), 4u);

    // Arming hunk 1, then hunk 0, leaves only hunk 0 armed.
    const auto armed_buttons = [&] {
        const auto texts = w.texts();
        return std::count(texts.begin(), texts.end(), "Discard?");
    };
    w.press_centre(discard_button(w.app(), 1).rect);
    EXPECT_EQ(armed_buttons(), 1);
    EXPECT_EQ(w.app().pending_confirmation.index, 1u);
    w.press_centre(discard_button(w.app(), 0).rect);
    EXPECT_EQ(armed_buttons(), 1);
    EXPECT_EQ(w.app().pending_confirmation.index, 0u);
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("FIRST", "LAST"));

    w.press_centre(discard_button(w.app(), 0).rect);
    EXPECT_EQ(w.app().status_message, std::nullopt);
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("first", "LAST"));
    // After the reload the next press on a Discard button only arms it again.
    ASSERT_EQ(w.app().painted.hunk_zones.size(), 2u);
    w.press_centre(discard_button(w.app(), 0).rect);
    EXPECT_TRUE(w.shows("Discard?"));
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("first", "LAST"));
}

TEST(DiscardByPointer, StagedSelectionOffersNoDiscard) {
    const auto env = testing::clean_environment();
    DiscardRepo fixture;
    fixture.repo.git("add notes.txt");
    WindowFrame w = fixture.window();
    select_change(w.app(), ChangeArea::Staged, 0);
    w.draw();
    EXPECT_TRUE(w.app().painted.discard_file_rect.empty());
    EXPECT_FALSE(w.shows("Discard file"));
    for (const HunkButtonZone& zone : w.app().painted.hunk_zones) EXPECT_EQ(zone.action, HunkAction::Toggle);
    EXPECT_TRUE(w.shows("Unstage hunk"));
}

// The work-tree discard leaves untracked files out, so their hunk has no Discard button to offer;
// the file's own discard and the hunk's stage (which adds the whole file) stay.
TEST(DiscardByPointer, UntrackedSelectionOffersNoHunkDiscard) {
    const auto env = testing::clean_environment();
    TempRepo repo;
    repo.commit_file("notes.txt", "base\n", "base");
    repo.write("new.txt", "one\ntwo\n");
    auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
    select_change(*app, ChangeArea::Untracked, 0);
    WindowFrame w(std::move(app), 1280, 800);
    for (DiffLayout layout : {DiffLayout::Unified, DiffLayout::Split}) {
        w.app().view_settings.diff_layout = layout;
        w.draw();
        const FileDiff* diff = selected_file_diff(w.app());
        ASSERT_TRUE(diff);
        ASSERT_EQ(diff->hunks.size(), 1u);
        EXPECT_EQ(w.app().painted.hunk_zones, (std::vector<HunkButtonZone>{{0, w.app().painted.hunk_zones.at(0).rect,
                                                                             HunkAction::Toggle}}));
        EXPECT_TRUE(w.shows("Stage hunk"));
        EXPECT_FALSE(w.shows("Discard"));
        EXPECT_TRUE(w.shows("Discard file"));
        std::vector<std::string> ids;
        for (const auto& entry : build_access_tree(w.app())) ids.push_back(entry.id);
        EXPECT_NE(std::find(ids.begin(), ids.end(), "git.hunk:0:Toggle"), ids.end());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), "git.hunk:0:Discard"), ids.end());
        EXPECT_NE(std::find(ids.begin(), ids.end(), "git.discard-file"), ids.end());
    }
    // Where the Discard button stood before, two presses change nothing and say nothing.
    const Rect toggle = w.app().painted.hunk_zones.at(0).rect;
    const vesk_ui::Point left_of_toggle{toggle.x0 - 30, (toggle.y0 + toggle.y1) / 2};
    w.press(left_of_toggle);
    w.press(left_of_toggle);
    EXPECT_EQ(w.app().status_message, std::nullopt);
    EXPECT_EQ(repo.read("new.txt"), "one\ntwo\n");

    w.press_centre(w.app().painted.discard_file_rect);
    w.press_centre(w.app().painted.discard_file_rect);
    EXPECT_EQ(w.app().status_message, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "new.txt"));
}

// Staging the whole file marks it resolved; its hunks are not the index's to move.
TEST(DiscardByPointer, ConflictedSelectionOffersNoHunkButtons) {
    const auto env = testing::clean_environment();
    TempRepo repo;
    repo.commit_file("notes.txt", "base\n", "base");
    ASSERT_TRUE(repo.merge_conflict("notes.txt"));
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    select_change(w.app(), ChangeArea::Staged, 0);
    w.draw();
    const FileDiff* diff = selected_file_diff(w.app());
    ASSERT_TRUE(diff);
    EXPECT_FALSE(diff->hunks.empty());
    EXPECT_TRUE(w.app().painted.hunk_zones.empty());
    EXPECT_FALSE(w.shows("Unstage hunk"));
    EXPECT_FALSE(w.shows("Discard"));
}

}  // namespace
}  // namespace tarvel
