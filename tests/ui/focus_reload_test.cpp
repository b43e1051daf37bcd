// Coming back to the window after changing the repository elsewhere: the window's focus or
// visibility returning reloads the picture, by the rules of every reload, and only when the
// repository changed.
#include "app/demo_commands.hpp"
#include "app/remote_operations.hpp"
#include "app/selection.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/two_hunk_text.hpp"
#include "support/window_frame.hpp"

#include "transport/remote_job.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarvel {
namespace {

namespace ev = vesk_ui::event;
using testing::TempRepo;
using testing::WindowFrame;

using testing::lines;

// Three commits on main; notes.txt and todo.txt changed in the work tree.
struct FocusRepo {
    TempRepo repo;
    FocusRepo() {
        repo.commit_file("notes.txt", lines("first", "last"), "notes");
        repo.commit_file("todo.txt", lines("first", "last"), "todo");
        repo.commit_file("other.txt", "other\n", "other");
        repo.write("notes.txt", lines("FIRST", "LAST"));
        repo.write("todo.txt", lines("FIRST", "LAST"));
    }
    WindowFrame window(int height = 800) const {
        WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, height);
        w.draw();
        return w;
    }
};

// The ways a window is left and come back to, as the SDK reports them.
struct Return {
    const char* name;
    std::vector<ev::Event> leave, come_back;
};
const std::vector<Return>& returns() {
    static const std::vector<Return> all{
        {"focus", {ev::WindowFocus{false}}, {ev::WindowFocus{true}}},
        {"minimize",
         {ev::WindowFocus{false}, ev::WindowVisible{false}},
         {ev::WindowVisible{true}, ev::WindowFocus{true}}},
        {"hidden", {ev::WindowVisible{false}}, {ev::WindowVisible{true}}},
    };
    return all;
}

void send_all(WindowFrame& w, const std::vector<ev::Event>& events) {
    for (const ev::Event& e : events) w.harness().send(e);
}

void leave(WindowFrame& w) { send_all(w, returns().front().leave); }
void come_back(WindowFrame& w) {
    send_all(w, returns().front().come_back);
    w.settle();
}

TEST(FocusReload, ComingBackShowsTheBranchAndChangesMadeOutside) {
    const auto env = testing::clean_environment();
    for (const Return& way : returns()) {
        FocusRepo fixture;
        WindowFrame w = fixture.window();
        ASSERT_TRUE(w.shows("main")) << way.name;
        ASSERT_TRUE(w.shows("2 pending changes")) << way.name;
        const std::uint64_t generation = w.app().snapshot_generation;

        send_all(w, way.leave);
        fixture.repo.git("checkout -q -b other");
        fixture.repo.write("other.txt", "edited outside\n");
        fixture.repo.write("new.txt", "new\n");
        w.draw();
        EXPECT_TRUE(w.shows("2 pending changes")) << way.name << ": nothing reloads while away";

        send_all(w, way.come_back);
        w.settle();
        EXPECT_EQ(w.app().snapshot.head, "other") << way.name;
        EXPECT_TRUE(w.shows("other")) << way.name;
        EXPECT_FALSE(w.shows("main")) << way.name;
        EXPECT_TRUE(w.shows("4 pending changes")) << way.name;
        // Focus and visibility came back together: one load, not one for each.
        EXPECT_EQ(w.app().snapshot_generation, generation + 1) << way.name;
    }
}

TEST(FocusReload, TheFirstFocusAfterStartDoesNotReload) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    fixture.repo.git("checkout -q -b other");
    const std::uint64_t generation = w.app().snapshot_generation;

    // The window appears and takes the focus right after the snapshot was loaded.
    w.harness().send(ev::WindowVisible{true});
    w.harness().send(ev::WindowFocus{true});
    w.settle();
    EXPECT_EQ(w.app().snapshot.head, "main");
    EXPECT_EQ(w.app().snapshot_generation, generation);

    leave(w);
    come_back(w);
    EXPECT_EQ(w.app().snapshot.head, "other");
}

TEST(FocusReload, AnUnchangedRepositoryKeepsSelectionScrollsAndTheConfirmation) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    std::string rewritten;
    for (int i = 0; i < 60; ++i) rewritten += "rewritten " + std::to_string(i) + "\n";
    fixture.repo.write("todo.txt", rewritten);  // a diff longer than the window
    for (int i = 0; i < 60; ++i) fixture.repo.write("more" + std::to_string(100 + i) + ".txt", "untracked\n");
    WindowFrame w = fixture.window(400);
    select_change(w.app(), ChangeArea::Unstaged, 1);
    w.draw();
    w.wheel(ev::Wheel::Unit::Lines, -2, {1000, 300});  // over the diff
    w.wheel(ev::Wheel::Unit::Lines, -3, {100, 250});  // over the change lists
    w.app().history_selection = 2;
    w.press_centre(w.app().painted.discard_file_rect);
    ASSERT_TRUE(w.shows("Discard file?"));
    TarvelApp& app = w.app();
    ASSERT_GT(app.diff_scroll, 0);
    ASSERT_GT(app.changes_scroll, 0);
    const RepoSnapshot before = app.snapshot;
    const std::uint64_t generation = app.snapshot_generation;
    const std::size_t rows = app.painted.change_rows.size();

    leave(w);
    send_all(w, returns().front().come_back);
    // Nothing was installed: the rows the last frame painted still stand for what they showed.
    EXPECT_EQ(app.snapshot_generation, generation);
    EXPECT_EQ(app.painted.change_rows.size(), rows);
    w.settle();
    EXPECT_EQ(app.snapshot, before);
    EXPECT_EQ(app.selected_area, ChangeArea::Unstaged);
    EXPECT_EQ(app.selected_index, 1u);
    EXPECT_GT(app.diff_scroll, 0);
    EXPECT_GT(app.changes_scroll, 0);
    EXPECT_EQ(app.history_selection, 2u);
    EXPECT_TRUE(w.shows("Discard file?"));

    // The second press still confirms what the first one asked about.
    w.press_centre(app.painted.discard_file_rect);
    EXPECT_EQ(fixture.repo.read("todo.txt"), lines("first", "last"));
    EXPECT_EQ(fixture.repo.read("notes.txt"), lines("FIRST", "LAST"));
}

TEST(FocusReload, AChangedRepositoryAsksAgainAndKeepsTheHistoryRowWhileItExists) {
    const auto env = testing::clean_environment();
    struct Case {
        const char* name;
        const char* outside;  // a git command run while the window is left, after an edit
        std::uint64_t history_row_after;
    };
    for (auto [name, outside, row_after] : {Case{"edit", "", 4},
                                            {"commit elsewhere", "commit -q --allow-empty -m more", 4},
                                            {"history shrinks", "branch -q -D side", 0}}) {
        FocusRepo fixture;
        // Two commits on a branch beside main: five history rows.
        fixture.repo.git("update-ref refs/heads/side $(git commit-tree HEAD^{tree} -p HEAD -m side1)");
        fixture.repo.git("update-ref refs/heads/side $(git commit-tree side^{tree} -p side -m side2)");
        WindowFrame w = fixture.window();
        TarvelApp& app = w.app();
        ASSERT_EQ(app.snapshot.history.size(), 5u) << name;
        app.history_selection = 4;
        w.press_centre(app.painted.discard_file_rect);
        ASSERT_TRUE(w.shows("Discard file?")) << name;

        leave(w);
        fixture.repo.write("other.txt", "edited outside\n");
        if (*outside) fixture.repo.git(outside);
        come_back(w);
        EXPECT_TRUE(app.pending_confirmation.is_none()) << name;
        EXPECT_TRUE(w.shows("Discard file")) << name;
        EXPECT_FALSE(w.shows("Discard file?")) << name;
        EXPECT_EQ(app.history_selection, row_after) << name;

        // A press on the Discard button over the new picture only asks again.
        w.press_centre(app.painted.discard_file_rect);
        EXPECT_TRUE(w.shows("Discard file?")) << name;
        EXPECT_EQ(fixture.repo.read("notes.txt"), lines("FIRST", "LAST")) << name;
    }
}

TEST(FocusReload, ARemoteJobInFlightIsLeftAlone) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    TarvelApp& app = w.app();
    auto [sender, receiver] = outcome_channel();
    app.remote_job = RemoteJob{std::move(receiver), std::nullopt, std::nullopt, false};
    w.draw();
    const std::string running = app.painted.status_line_text;

    leave(w);
    fixture.repo.git("checkout -q -b other");
    come_back(w);
    EXPECT_EQ(app.snapshot.head, "other");
    ASSERT_TRUE(app.remote_job);
    EXPECT_TRUE(remote_operation_running(app));
    EXPECT_EQ(app.painted.status_line_text, running);

    // Its outcome still arrives, and reloads as every outcome does.
    fixture.repo.git("checkout -q main");
    std::move(sender).send({});
    w.draw();
    EXPECT_FALSE(app.remote_job);
    EXPECT_EQ(app.snapshot.head, "main");
}

TEST(FocusReload, WithoutARepositoryComingBackDoesNothing) {
    const auto env = testing::clean_environment();
    {
        WindowFrame w(testing::demo_app(), 1280, 800);
        w.draw();
        move_demo_change(w.app(), ChangeArea::Unstaged, 0);  // changed in memory only
        const RepoSnapshot before = w.app().snapshot;
        leave(w);
        come_back(w);
        EXPECT_EQ(w.app().snapshot, before);
    }
    {
        WindowFrame w(std::make_unique<TarvelApp>(empty_app_state()), 1280, 800);
        w.draw();
        leave(w);
        come_back(w);
        EXPECT_TRUE(shows_no_repository(w.app().workspace));
        EXPECT_TRUE(w.shows("No repository open"));
    }
}

// The return's reload moves rows as any reload does: a press made while the older picture was on
// screen is dropped, before the next frame and after it; one made on the new picture acts.
TEST(FocusReload, APressMadeBeforeTheReloadedFrameShowedDoesNothing) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    const vesk_ui::Point discard = w.app().painted.discard_file_rect.center();
    const std::uint64_t before = w.harness().frames();
    const auto press_made_before = [&] {
        for (bool pressed : {true, false})
            w.harness().send_made_during(before, ev::PointerButton{discard, ev::Button::Primary, pressed, 1, {}});
    };

    leave(w);
    fixture.repo.write("a.txt", "outside\n");
    send_all(w, returns().front().come_back);
    w.settle();
    press_made_before();
    w.draw();
    ASSERT_EQ(w.app().painted.discard_file_rect.center(), discard);
    press_made_before();
    EXPECT_TRUE(w.app().pending_confirmation.is_none());
    // The button of a diff that may differ now: nothing done, and the status line says so.
    EXPECT_EQ(w.app().status_message, "the view changed; nothing was done");

    w.press(discard);
    EXPECT_EQ(w.app().pending_confirmation.kind, ConfirmationKind::DiscardFile);
}

// The check runs beside the window: the return itself neither loads nor waits, the window keeps
// showing (and acting on) the picture it has, and the next frame after the check puts the new one
// in place.
TEST(FocusReload, TheReturnRunsBesideTheWindow) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    TarvelApp& app = w.app();
    const std::uint64_t generation = app.snapshot_generation;

    leave(w);
    fixture.repo.git("checkout -q -b other");
    send_all(w, returns().front().come_back);
    EXPECT_TRUE(reload_pending(app));
    EXPECT_EQ(app.snapshot.head, "main");
    EXPECT_EQ(app.snapshot_generation, generation);
    EXPECT_TRUE(w.app().needs_frame()) << "frames keep coming until the check lands";

    w.settle();
    EXPECT_EQ(app.snapshot.head, "other");
    EXPECT_EQ(app.snapshot_generation, generation + 1);
    EXPECT_FALSE(w.app().needs_frame());
}

// Coming back to an unchanged repository compares its signature and loads nothing; a change
// elsewhere loads it whole.
TEST(FocusReload, AnUnchangedRepositoryIsNotLoadedAgain) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    TarvelApp& app = w.app();
    for (int i = 0; i < 3; ++i) {
        leave(w);
        come_back(w);
    }
    EXPECT_EQ(app.reload_counts, (ReloadCounts{3, 0}));

    leave(w);
    fixture.repo.write("other.txt", "edited outside\n");
    come_back(w);
    EXPECT_EQ(app.reload_counts, (ReloadCounts{4, 1}));
    EXPECT_TRUE(w.shows("3 pending changes"));
    leave(w);
    come_back(w);
    EXPECT_EQ(app.reload_counts, (ReloadCounts{5, 1}));
}

// A press on the picture shown while the check runs acts on it; its own reload is newer than the
// check's, whose result is then left aside.
TEST(FocusReload, APressWhileTheCheckRunsActsOnThePictureShown) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    TarvelApp& app = w.app();
    Rect plus;
    for (const ChangeRow& row : app.painted.change_rows)
        if (row.target.kind == ChangeTargetKind::ToggleFile && row.target.area == ChangeArea::Unstaged &&
            row.target.index == 0)
            plus = row.rect;
    ASSERT_FALSE(plus.empty());

    leave(w);
    fixture.repo.write("new.txt", "new\n");
    send_all(w, returns().front().come_back);
    ASSERT_TRUE(reload_pending(app));
    w.press_centre(plus);
    EXPECT_EQ(testing::trimmed(fixture.repo.git("diff --cached --name-only")), "notes.txt");
    w.settle();
    EXPECT_EQ(app.snapshot.staged.size(), 1u);
    EXPECT_EQ(app.snapshot.untracked.size(), 1u);
}

// A press on the picture shown while the check runs is not undone unsaid by the result landing
// after it: the selection stays on the file pressed, and Discard file's first click, which every
// reload cancels, is said to have done nothing.
TEST(FocusReload, APressWhileTheCheckRunsIsNotUndoneUnsaidByItsResult) {
    const auto env = testing::clean_environment();
    for (const bool arm : {false, true}) {
        FocusRepo fixture;
        WindowFrame w = fixture.window();
        TarvelApp& app = w.app();
        if (arm) {
            select_change(app, ChangeArea::Unstaged, 1);
            w.draw();
        }
        Rect todo;
        for (const ChangeRow& row : app.painted.change_rows)
            if (row.target.kind == ChangeTargetKind::SelectRow && row.target.area == ChangeArea::Unstaged &&
                row.target.index == 1)
                todo = row.rect;
        ASSERT_FALSE(todo.empty());

        leave(w);
        fixture.repo.write("new.txt", "new\n");
        send_all(w, returns().front().come_back);
        ASSERT_TRUE(reload_pending(app));
        w.press_centre(arm ? app.painted.discard_file_rect : todo);
        w.settle();
        ASSERT_EQ(app.snapshot.untracked.size(), 1u) << "the result landed";
        EXPECT_EQ(selected_change_path(app), "todo.txt") << (arm ? "armed" : "selected");
        EXPECT_TRUE(app.pending_confirmation.is_none());
        if (arm) EXPECT_EQ(app.status_message, "the view changed; nothing was done");
        else EXPECT_FALSE(app.status_message);
    }
}

// Left and come back to again before the first check landed: what changed in between is shown too.
TEST(FocusReload, ASecondReturnWhileTheCheckRunsChecksAgain) {
    const auto env = testing::clean_environment();
    FocusRepo fixture;
    WindowFrame w = fixture.window();
    TarvelApp& app = w.app();
    leave(w);
    send_all(w, returns().front().come_back);
    ASSERT_TRUE(reload_pending(app));
    leave(w);
    fixture.repo.git("checkout -q -b other");
    send_all(w, returns().front().come_back);
    w.settle();
    EXPECT_EQ(app.snapshot.head, "other");
    EXPECT_EQ(app.reload_counts.checks, 2u);
}

}  // namespace
}  // namespace tarvel
