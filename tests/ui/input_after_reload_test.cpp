// Input that reaches the window after a reload but was made while the older picture was on
// screen: presses, wheel turns and the selection arrows are dropped, typing is kept.
#include "app/selection.hpp"
#include "app/view_commands.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "support/window_frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tarvel {
namespace {

namespace ev = vesk_ui::event;
using testing::TempRepo;
using testing::trimmed;
using testing::WindowFrame;

// s.txt staged, a.txt, b.txt and c.txt changed, three untracked files.
struct ReloadRepo {
    TempRepo repo;
    ReloadRepo() {
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.commit_file(name, "one\n", name);
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.write(name, "two\n");
        repo.write("s.txt", "staged\n");
        repo.git("add s.txt");
        for (const char* name : {"u1.txt", "u2.txt", "u3.txt"}) repo.write(name, "untracked\n");
    }
    std::string staged() const { return trimmed(repo.git("diff --cached --name-only")); }
};

Rect row_target(const TarvelApp& app, ChangeTargetKind kind, ChangeArea area) {
    for (const ChangeRow& row : app.painted.change_rows)
        if (row.target.kind == kind && row.target.area == area && row.target.index == 0) return row.rect;
    ADD_FAILURE() << "no such row target";
    return {};
}

void press_made_during(WindowFrame& w, std::uint64_t frame, vesk_ui::Point at) {
    w.harness().send_made_during(frame, ev::PointerButton{at, ev::Button::Primary, true, 1, {}});
    w.harness().send_made_during(frame, ev::PointerButton{at, ev::Button::Primary, false, 1, {}});
}

// The press of "+" on a.txt stages it and reloads; the lists grow by a row, and "Stage all" of the
// unstaged list comes to lie where the "+" was.
TEST(InputAfterReload, ASecondPressMadeBeforeTheReloadedFrameShowedDoesNothing) {
    const auto env = testing::clean_environment();
    ReloadRepo fixture;
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 800);
    w.draw();
    const vesk_ui::Point plus = row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged).center();
    const std::uint64_t before = w.harness().frames();

    w.harness().send(ev::PointerMove{plus, {}});
    press_made_during(w, before, plus);
    EXPECT_EQ(fixture.staged(), "a.txt\ns.txt");
    // Both presses were made on the frame before the reload; the second is handled only after
    // the reloaded frame was drawn, where "Stage all" now lies under it.
    w.draw();
    ASSERT_TRUE(rect_hit(row_target(w.app(), ChangeTargetKind::StageAllLink, ChangeArea::Unstaged), plus.x, plus.y));
    press_made_during(w, before, plus);
    w.draw();
    EXPECT_EQ(fixture.staged(), "a.txt\ns.txt");
    // It pressed a.txt's "+", and a.txt is staged now: refused, and the status line says so.
    EXPECT_EQ(w.app().status_message, "the view changed; nothing was done");

    // A press made with the reloaded frame in view acts on it.
    press_made_during(w, w.harness().frames(), plus);
    EXPECT_EQ(fixture.staged(), "a.txt\nb.txt\nc.txt\ns.txt\nu1.txt\nu2.txt\nu3.txt");
}

TEST(InputAfterReload, WheelAndArrowsMadeBeforeTheReloadedFrameAreDroppedTypingIsKept) {
    const auto env = testing::clean_environment();
    ReloadRepo fixture;
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 500);
    w.draw();
    const vesk_ui::Point plus = row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged).center();
    const std::uint64_t before = w.harness().frames();
    press_made_during(w, before, plus);
    const ChangeArea area = *w.app().selected_area;
    const std::uint64_t index = w.app().selected_index;

    // Queued behind the press, before any frame showed the reload, and after one did.
    for (bool drawn : {false, true}) {
        if (drawn) w.draw();
        w.harness().send_made_during(before, ev::Key{ev::NamedKey::ArrowDown, true, false, {}, {}});
        w.harness().send_made_during(before, ev::Wheel{ev::Wheel::Unit::Lines, 0, -3, plus, {}});
        EXPECT_EQ(w.app().selected_area, area) << drawn;
        EXPECT_EQ(w.app().selected_index, index) << drawn;
        EXPECT_EQ(w.app().changes_scroll, 0) << drawn;
    }

    focus_text_input(w.app(), InputFocus::CommitMessage);
    w.harness().send_made_during(before, ev::Key{std::string("x"), true, false, {}, "x"});
    EXPECT_EQ(w.app().commit_input.text(), "x");

    // Made with the reloaded frame in view, the arrow moves the selection.
    focus_text_input(w.app(), InputFocus::None);
    w.harness().send(ev::Key{ev::NamedKey::ArrowDown, true, false, {}, {}});
    EXPECT_EQ(w.app().selected_index, index + 1);
}

Rect link_target(const TarvelApp& app, ChangeTargetKind kind, ChangeArea area) {
    for (const ChangeRow& row : app.painted.change_rows)
        if (row.target.kind == kind && row.target.area == area) return row.rect;
    ADD_FAILURE() << "no such link";
    return {};
}

// A press queued behind one that reloaded was made on the picture still on screen: it acts on
// what it pressed there, a file by its path and the links as they are.
TEST(InputAfterReload, APressQueuedBehindAReloadActsOnThePictureShown) {
    const auto env = testing::clean_environment();
    struct Case {
        const char* name;
        std::function<Rect(const TarvelApp&)> second;
        const char* staged_after;
    };
    const std::vector<Case> cases{
        {"Unstage all", [](auto& app) { return link_target(app, ChangeTargetKind::UnstageAllLink, ChangeArea::Staged); },
         ""},
        {"Stage all", [](auto& app) { return link_target(app, ChangeTargetKind::StageAllLink, ChangeArea::Unstaged); },
         "a.txt\nb.txt\nc.txt\ns.txt\nu1.txt\nu2.txt\nu3.txt"},
        {"the next file's +",
         [](auto& app) {
             for (const ChangeRow& row : app.painted.change_rows)
                 if (row.target.kind == ChangeTargetKind::ToggleFile && row.target.area == ChangeArea::Unstaged &&
                     row.target.index == 1)
                     return row.rect;
             return Rect{};
         },
         "a.txt\nb.txt\ns.txt"},
    };
    for (const Case& c : cases) {
        ReloadRepo fixture;
        WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 800);
        w.draw();
        const vesk_ui::Point plus = row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged).center();
        const vesk_ui::Point second = c.second(w.app()).center();
        const std::uint64_t before = w.harness().frames();
        press_made_during(w, before, plus);
        press_made_during(w, before, second);
        EXPECT_EQ(fixture.staged(), c.staged_after) << c.name;
        EXPECT_FALSE(w.app().status_message) << c.name;
    }
}

// Commit pressed on the picture before Unstage all emptied the staged list: there is nothing to
// commit on the picture shown now, and the status line says the press did nothing.
TEST(InputAfterReload, ACommitQueuedBehindUnstageAllSaysItDidNothing) {
    const auto env = testing::clean_environment();
    ReloadRepo fixture;
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 800);
    w.app().commit_input.set_text("queued commit");
    w.draw();
    const vesk_ui::Point unstage_all =
        link_target(w.app(), ChangeTargetKind::UnstageAllLink, ChangeArea::Staged).center();
    const vesk_ui::Point commit = row_target(w.app(), ChangeTargetKind::CommitButton, ChangeArea::Staged).center();
    const std::string head = fixture.repo.git("rev-parse HEAD");
    const std::uint64_t before = w.harness().frames();
    press_made_during(w, before, unstage_all);
    press_made_during(w, before, commit);
    EXPECT_EQ(fixture.staged(), "");
    EXPECT_EQ(fixture.repo.git("rev-parse HEAD"), head);
    EXPECT_EQ(w.app().status_message, "the view changed; nothing was done");
}

// A hover paints the frame again with the same targets; a press made on the earlier of the two
// pressed the same thing and acts as one made on the later.
TEST(InputAfterReload, APressMadeOnAnEarlierFrameWithTheSameTargetsActs) {
    const auto env = testing::clean_environment();
    ReloadRepo fixture;
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 800);
    w.draw();
    const std::uint64_t first = w.harness().frames();
    Rect next;
    for (const ChangeRow& row : w.app().painted.change_rows)
        if (row.target.kind == ChangeTargetKind::ToggleFile && row.target.area == ChangeArea::Unstaged &&
            row.target.index == 1)
            next = row.rect;
    const vesk_ui::Point plus = row_target(w.app(), ChangeTargetKind::ToggleFile, ChangeArea::Unstaged).center();
    w.harness().send(ev::PointerMove{plus, {}});
    w.draw();
    ASSERT_GT(w.harness().frames(), first);
    press_made_during(w, w.harness().frames(), plus);
    press_made_during(w, first, next.center());
    EXPECT_EQ(fixture.staged(), "a.txt\nb.txt\ns.txt");
    EXPECT_FALSE(w.app().status_message);
}

TEST(InputAfterReload, ABranchDeleteQueuedBehindAnotherActs) {
    const auto env = testing::clean_environment();
    ReloadRepo fixture;
    fixture.repo.git("branch one");
    fixture.repo.git("branch two");
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(fixture.repo)), 1280, 800);
    show_screen(w.app(), Screen::Branches);
    w.draw();
    const auto cross = [&](const std::string& name) {
        for (const BranchRow& row : w.app().painted.branch_rows)
            if (const auto* d = std::get_if<BranchPanelTarget::Delete>(&row.target.value); d && d->name == name)
                return row.rect.center();
        ADD_FAILURE() << "no delete button for " << name;
        return vesk_ui::Point{};
    };
    const vesk_ui::Point first = cross("one"), second = cross("two");
    const std::uint64_t before = w.harness().frames();
    press_made_during(w, before, first);
    press_made_during(w, before, second);
    EXPECT_EQ(trimmed(fixture.repo.git("branch --format='%(refname:short)'")), "main");
    EXPECT_FALSE(w.app().status_message);
}

}  // namespace
}  // namespace tarvel
