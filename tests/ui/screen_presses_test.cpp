// Whole frames through the harness: a press at the centre of every zone the Changes and Branches
// screens recorded reaches that zone's target, on the demonstration data and on real repositories.
#include "app/controller.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tarvel {
namespace {

using testing::WindowFrame;
using K = ChangeTargetKind;

std::unique_ptr<TarvelApp> demo_app(Screen screen) {
    auto app = testing::demo_app();
    app->screen = screen;
    return app;
}

// What a press on a change-list zone must have done, judged from the state after it.
void expect_effect(const ChangeListTarget& target, const RepoSnapshot& before, const TarvelApp& after) {
    const auto list_size = [](const RepoSnapshot& s, ChangeArea area) { return change_list(s, area).size(); };
    switch (target.kind) {
    case K::SelectRow:
        EXPECT_EQ(after.selected_area, target.area);
        EXPECT_EQ(after.selected_index, target.index);
        break;
    case K::ToggleFile:  // the demonstration data moves the entry to the other side
        EXPECT_EQ(list_size(after.snapshot, target.area), list_size(before, target.area) - 1);
        break;
    case K::StageAllLink: EXPECT_TRUE(after.snapshot.unstaged.empty() && after.snapshot.untracked.empty()); break;
    case K::UnstageAllLink: EXPECT_TRUE(after.snapshot.staged.empty()); break;
    case K::FocusMessage: EXPECT_EQ(after.input_focus, InputFocus::CommitMessage); break;
    case K::CommitButton: EXPECT_EQ(after.snapshot.history.size(), before.history.size() + 1); break;
    }
}

TEST(ChangesScreenPresses, EveryRecordedZoneGivesItsTarget) {
    for (int width : {1280, 700}) {
        // The narrow window shows the list in its open flap, over the diff.
        auto probe = demo_app(Screen::Changes);
        probe->commit_input.set_text("Flush the blur pass");
        if (width < 760) probe->flap.explicit_target = vesk_ui::widgets::FlapTarget::Open;
        WindowFrame first(std::move(probe), width, 800);
        first.draw();
        const std::vector<ChangeRow> rows = first.app().painted.change_rows;
        ASSERT_GE(rows.size(), 10u) << width;
        for (const ChangeRow& row : rows) {
            SCOPED_TRACE(::testing::Message() << width << " kind " << int(row.target.kind) << " area "
                                              << int(row.target.area) << " index " << row.target.index);
            auto app = demo_app(Screen::Changes);
            app->commit_input.set_text("Flush the blur pass");
            if (width < 760) app->flap.explicit_target = vesk_ui::widgets::FlapTarget::Open;
            WindowFrame w(std::move(app), width, 800);
            w.draw();
            ASSERT_EQ(w.app().painted.change_rows, rows);  // the same frame again
            const RepoSnapshot before = w.app().snapshot;
            EXPECT_TRUE(w.press_centre(row.rect));
            expect_effect(row.target, before, w.app());
        }
    }
}

TEST(ChangesScreenPresses, HunkButtonsArmDiscardAndMoveTheFileInDemonstrationMode) {
    auto app = demo_app(Screen::Changes);
    select_change(*app, ChangeArea::Unstaged, 0);
    WindowFrame w(std::move(app), 1280, 800);
    w.draw();
    const std::vector<HunkButtonZone> zones = w.app().painted.hunk_zones;
    ASSERT_FALSE(zones.empty());
    const auto discard =
        std::find_if(zones.begin(), zones.end(), [](auto& z) { return z.action == HunkAction::Discard; });
    ASSERT_NE(discard, zones.end());
    w.press_centre(discard->rect);
    EXPECT_EQ(w.app().pending_confirmation.kind, ConfirmationKind::DiscardHunk);
    EXPECT_EQ(w.app().pending_confirmation.index, discard->hunk);
    EXPECT_TRUE(w.shows("Discard?"));

    const std::size_t unstaged = w.app().snapshot.unstaged.size();
    w.press_centre(zones.front().rect);  // Stage hunk: the whole file moves in the demonstration data
    EXPECT_EQ(w.app().snapshot.unstaged.size(), unstaged - 1);
    EXPECT_TRUE(w.app().pending_confirmation.is_none());
}

TEST(BranchesScreenPresses, RemoteButtonsInDemonstrationMode) {
    WindowFrame w(demo_app(Screen::Branches), 1280, 800);
    w.draw();
    const auto head = [&]() -> const BranchRecord& {
        return *std::find_if(w.app().snapshot.branches.begin(), w.app().snapshot.branches.end(),
                             [](const BranchRecord& b) { return b.is_head; });
    };
    ASSERT_GT(head().ahead + head().behind, 0u);
    const std::vector<BranchRow> rows = w.app().painted.branch_rows;
    ASSERT_GE(rows.size(), 3u);
    for (const BranchRow& row : rows) {
        const auto* remote = std::get_if<BranchPanelTarget::Remote>(&row.target.value);
        if (!remote) continue;
        const BranchRecord was = head();
        w.press_centre(row.rect);
        if (remote->kind == RemoteKind::Fetch) {
            EXPECT_EQ(head(), was);
        }
        if (remote->kind == RemoteKind::Push) {
            EXPECT_EQ(head().ahead, 0u);
        }
        if (remote->kind == RemoteKind::Pull) {
            EXPECT_EQ(head().behind, 0u);
        }
    }
}

struct BranchRepo {
    testing::TempRepo repo;
    BranchRepo() {
        repo.commit_file("a.txt", "one\n", "first");
        repo.git("branch topic");
        repo.git("branch spare");
        repo.write("a.txt", "stashed\n");
        repo.git("stash push -m keep");
    }
    std::unique_ptr<TarvelApp> app() const {
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        app->screen = Screen::Branches;
        return app;
    }
};

TEST(BranchesScreenPresses, EveryRecordedZoneActsOnTheRepository) {
    const auto env = testing::clean_environment();
    struct Case {
        const char* name;
        BranchPanelTarget target;
        std::string git_args, expected;
    };
    const Case cases[] = {
        {"checkout", BranchPanelTarget::Checkout{"topic"}, "branch --show-current", "topic"},
        {"delete", BranchPanelTarget::Delete{"spare"}, "branch --list spare", ""},
        {"apply stash", BranchPanelTarget::ApplyStash{0}, "diff --name-only", "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BranchRepo fixture;
        WindowFrame w(fixture.app(), 1280, 800);
        w.draw();
        BranchPanelTarget wanted = c.target;
        // The Apply zone carries the stash it shows, as git names it.
        if (auto* apply = std::get_if<BranchPanelTarget::ApplyStash>(&wanted.value))
            apply->id = testing::trimmed(fixture.repo.git("rev-parse stash@{0}"));
        const auto& rows = w.app().painted.branch_rows;
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const BranchRow& r) { return r.target == wanted; });
        ASSERT_NE(row, rows.end());
        w.press_centre(row->rect);
        EXPECT_EQ(w.app().status_message, std::nullopt);
        EXPECT_EQ(testing::trimmed(fixture.repo.git(c.git_args)), c.expected);
    }
}

// Another program pushed a stash after the list was painted: the Apply pressed is the stash shown,
// which now has another number, so nothing is applied and the list is shown afresh.
TEST(BranchesScreenPresses, ApplyStashRefusesWhenTheListChangedSinceItWasShown) {
    const auto env = testing::clean_environment();
    BranchRepo fixture;
    WindowFrame w(fixture.app(), 1280, 800);
    w.draw();
    fixture.repo.write("a.txt", "pushed elsewhere\n");
    fixture.repo.git("stash push -q -m elsewhere");
    const auto& rows = w.app().painted.branch_rows;
    const auto row = std::find_if(rows.begin(), rows.end(), [](const BranchRow& r) {
        return std::holds_alternative<BranchPanelTarget::ApplyStash>(r.target.value);
    });
    ASSERT_NE(row, rows.end());
    w.press_centre(row->rect);
    EXPECT_EQ(w.app().status_message, "stash list changed since it was shown");
    EXPECT_EQ(fixture.repo.git("status --porcelain"), "");
    EXPECT_EQ(w.app().snapshot.stashes.size(), 2u);
    EXPECT_EQ(w.app().snapshot.stashes.at(0).message, "On main: elsewhere");
}

}  // namespace
}  // namespace tarvel
