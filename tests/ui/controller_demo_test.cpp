// The same presses in demonstration mode, the narrow flap, the history list and the view toggles.
#include "app/action_registration.hpp"
#include "app/controller.hpp"
#include "app/sample_repository.hpp"
#include "support/press_frame.hpp"
#include "ui/hit_zones.hpp"
#include "ui/input_commands.hpp"
#include "ui/narrow_layout.hpp"
#include "ui/pointer_routing.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::press;
using testing::record_frame;

struct DemoApp {
    TarvelApp app = build_app_state(build_sample_repository());
    app_state::StateDocument document;

    DemoApp() { record_frame(app); }
    void press(const Rect& control) { testing::press(app, document, control); }
    std::vector<std::string> paths(ChangeArea area) const {
        std::vector<std::string> out;
        for (const ChangeEntry& entry : change_list(app.snapshot, area)) out.push_back(entry.path);
        return out;
    }
};

TEST(ControllerDemo, FileButtonsMoveEntriesInMemory) {
    DemoApp t;
    t.press(testing::toggle_button(ChangeArea::Untracked, 0));
    ASSERT_EQ(t.app.snapshot.staged.size(), 4u);
    const ChangeEntry staged = t.app.snapshot.staged.back();
    EXPECT_EQ(staged.path, "docs/rendering.md");
    EXPECT_EQ(staged.area, ChangeArea::Staged);
    EXPECT_EQ(staged.kind, ChangeKind::Added);
    EXPECT_EQ(t.paths(ChangeArea::Untracked), std::vector<std::string>{"src/render/shaders/blur.wgsl"});

    t.press(testing::toggle_button(ChangeArea::Staged, 3));
    const ChangeEntry unstaged = t.app.snapshot.unstaged.back();
    EXPECT_EQ(unstaged.path, "docs/rendering.md");
    EXPECT_EQ(unstaged.area, ChangeArea::Unstaged);
    EXPECT_EQ(unstaged.kind, ChangeKind::Added);
    EXPECT_EQ(t.app.selected_area, ChangeArea::Staged);

    t.press(testing::section_link(ChangeArea::Unstaged));  // stage all
    EXPECT_TRUE(t.app.snapshot.unstaged.empty());
    EXPECT_TRUE(t.app.snapshot.untracked.empty());
    EXPECT_EQ(t.app.snapshot.staged.size(), 8u);
    EXPECT_EQ(t.app.snapshot.staged.back().kind, ChangeKind::Added);

    t.press(testing::section_link(ChangeArea::Staged));  // unstage all
    EXPECT_TRUE(t.app.snapshot.staged.empty());
    EXPECT_EQ(t.app.snapshot.unstaged.size(), 8u);
    EXPECT_EQ(t.app.selected_area, ChangeArea::Unstaged);
    EXPECT_FALSE(t.app.status_message);
}

TEST(ControllerDemo, HunkToggleMovesTheFileAndDiscardsDoNothing) {
    DemoApp t;
    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    ASSERT_EQ(t.app.selected_area, ChangeArea::Unstaged);
    EXPECT_EQ(t.app.painted.discard_file_rect, Rect{});  // not painted without a repository
    const auto before = t.app.snapshot;
    t.press(testing::hunk_button(0, HunkAction::Discard));
    t.press(testing::hunk_button(0, HunkAction::Discard));
    EXPECT_EQ(t.app.snapshot, before);
    EXPECT_EQ(discard_selected_file(t.app, ChangeArea::Unstaged, 0), ControlOutcome{});
    EXPECT_EQ(t.app.snapshot, before);

    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    t.press(testing::hunk_button(0, HunkAction::Toggle));
    EXPECT_EQ(t.app.snapshot.staged.back().path, "src/app.cc");
}

TEST(ControllerDemo, CommitMakesARowInMemory) {
    DemoApp t;
    t.app.snapshot.history.resize(3);
    t.app.history_graph = assign_history_lanes(t.app.snapshot.history);
    const auto staged = t.app.snapshot.staged;
    t.app.commit_input.set_text("Fix\n\n  body  \n");
    record_frame(t.app);
    t.press(testing::commit_button);

    ASSERT_EQ(t.app.snapshot.history.size(), 4u);
    const CommitRecord& commit = t.app.snapshot.history.front();
    EXPECT_EQ(commit.id, "0000ff5");
    EXPECT_EQ(commit.summary, "Fix");
    EXPECT_EQ(commit.body, "body");
    EXPECT_EQ(commit.files, staged);
    EXPECT_EQ(commit.parents, std::vector<std::string>{"a1b2c3d"});
    EXPECT_EQ(commit.refs, (std::vector<RefLabel>{{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}));
    EXPECT_EQ(commit.author_name, "Oswin");
    EXPECT_EQ(commit.relative_time, "just now");
    EXPECT_TRUE(t.app.snapshot.history[1].refs.empty());
    EXPECT_TRUE(t.app.snapshot.staged.empty());
    EXPECT_TRUE(t.app.commit_input.text().empty());
    EXPECT_EQ(t.app.screen, Screen::Changes);
    EXPECT_EQ(t.app.selected_area, ChangeArea::Unstaged);
    EXPECT_EQ(t.app.snapshot.graph_width, t.app.history_graph.width);

    EXPECT_EQ(demo_commit_id(0), "0000a10");
    // Nothing staged now: a second commit does nothing and says nothing.
    t.app.commit_input.set_text("Again");
    EXPECT_EQ(commit_from_input(t.app), AppliedOutcome(false));
    EXPECT_EQ(t.app.snapshot.history.size(), 4u);
    EXPECT_FALSE(t.app.status_message);
}

TEST(ControllerDemo, RemoteButtonsClearTheCurrentBranchCounts) {
    DemoApp t;
    t.app.snapshot.branches[0].behind = 3;
    t.app.screen = Screen::Branches;
    const auto before = t.app.snapshot.branches;
    t.press(testing::remote_button(RemoteKind::Fetch));
    EXPECT_EQ(t.app.snapshot.branches, before);
    t.press(testing::remote_button(RemoteKind::Pull));
    EXPECT_EQ(t.app.snapshot.branches[0].behind, 0u);
    EXPECT_EQ(t.app.snapshot.branches[0].ahead, 2u);
    EXPECT_EQ(t.app.snapshot.branches[1].behind, 1u);
    t.press(testing::remote_button(RemoteKind::Push));
    EXPECT_EQ(t.app.snapshot.branches[0].ahead, 0u);
    EXPECT_EQ(t.app.snapshot.branches[1].ahead, 4u);

    // Branch and stash targets need a repository.
    t.press(testing::branch_checkout(1));
    t.press(testing::stash_apply(0));
    t.app.branch_input.set_text("topic");
    t.press(testing::branch_button);
    EXPECT_EQ(t.app.branch_input.text(), "topic");
    EXPECT_FALSE(t.app.status_message);
}

TEST(ControllerDemo, NarrowFlap) {
    DemoApp t;
    t.app.bounds_rect = {0, 0, 700, 800};
    t.app.painted.nav_toggle_rect = {10, 10, 40, 40};
    sync_flap_layout(t.app);
    ASSERT_TRUE(is_narrow_layout(t.app));
    ASSERT_FALSE(is_flap_open(t.app));

    t.press(t.app.painted.nav_toggle_rect);
    EXPECT_TRUE(is_flap_open(t.app));
    t.press(testing::tab(Screen::History));  // the header does not react under the open flap
    EXPECT_EQ(t.app.screen, Screen::Changes);
    t.press(testing::change_row(ChangeArea::Unstaged, 1));  // inside the flap: the list
    EXPECT_EQ(t.app.selected_area, ChangeArea::Unstaged);
    EXPECT_EQ(t.app.selected_index, 1u);
    // The diff under the open flap keeps its buttons recorded; a press on a list row reaches the row only.
    const auto lists = t.app.snapshot;
    t.app.painted.hunk_zones = {{0, testing::change_row(ChangeArea::Unstaged, 0), HunkAction::Toggle}};
    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    EXPECT_EQ(t.app.snapshot, lists);  // the hunk toggle would have moved the file
    EXPECT_EQ(t.app.selected_index, 0u);
    t.app.selected_index = 1;
    t.app.painted.discard_file_rect = testing::change_row(ChangeArea::Unstaged, 0);
    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    EXPECT_EQ(t.app.selected_index, 0u);
    EXPECT_TRUE(t.app.pending_confirmation.is_none());
    t.press(Rect{400, 300, 410, 310});  // right of the flap closes it
    EXPECT_FALSE(is_flap_open(t.app));
    t.press(t.app.painted.nav_toggle_rect);
    t.press(t.app.painted.nav_toggle_rect);
    EXPECT_EQ(t.app.flap.explicit_target, vesk_ui::widgets::FlapTarget::Closed);

    // With the flap closed the tabs work again; the Branches screen is always wide.
    t.press(testing::tab(Screen::Branches));
    EXPECT_EQ(t.app.screen, Screen::Branches);
    EXPECT_FALSE(is_narrow_layout(t.app));
    EXPECT_EQ(t.app.flap.explicit_target, vesk_ui::widgets::FlapTarget::Auto);
}

TEST(ControllerDemo, HistoryRowsCountOnlyInsideTheVisibleList) {
    DemoApp t;
    t.app.screen = Screen::History;
    t.app.detail_scroll = 20;
    t.press(testing::history_row(3));
    EXPECT_EQ(t.app.history_selection, 3u);
    EXPECT_EQ(t.app.detail_scroll, 0);
    EXPECT_EQ(t.app.pointer, testing::history_row(3).center());

    // Rows scrolled out of the list keep their rectangles; a press there selects nothing.
    t.app.painted.history_list_rect = {0, 148, 600, 700};
    t.press(testing::history_row(1));
    EXPECT_EQ(t.app.history_selection, 3u);
}

TEST(ControllerDemo, PointerMovesSetTheHoveredButtons) {
    DemoApp t;
    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    const auto discard = testing::hunk_button(0, HunkAction::Discard).center();
    update_pointer_hover(t.app, discard.x, discard.y);
    EXPECT_EQ(t.app.hovered_hunk_button, 0u);  // both buttons of hunk 0 are drawn hovered
    EXPECT_FALSE(t.app.hovered_remote_button);
    const auto pull = testing::remote_button(RemoteKind::Pull).center();
    update_pointer_hover(t.app, pull.x, pull.y);
    EXPECT_FALSE(t.app.hovered_hunk_button);
    EXPECT_EQ(t.app.hovered_remote_button, RemoteKind::Pull);
}

TEST(ControllerDemo, CommitSummaryAndBody) {
    struct Case {
        std::string_view text, summary, body;
    };
    for (const Case& c : {Case{"One line", "One line", ""},
                          {"Title\r\nBody\r\n", "Title", "Body"},
                          {"\nonly body", "", "only body"},
                          {"Ends in CR\r", "Ends in CR\r", ""}}) {
        DemoApp t;
        t.app.commit_input.set_text(std::string(c.text));
        ASSERT_EQ(commit_from_input(t.app), AppliedOutcome(true));
        EXPECT_EQ(t.app.snapshot.history.front().summary, c.summary) << c.text;
        EXPECT_EQ(t.app.snapshot.history.front().body, c.body) << c.text;
    }
}

struct CapturedLog {
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    CapturedLog() { spdlog::set_default_logger(std::make_shared<spdlog::logger>("captured", sink)); }
    ~CapturedLog() { spdlog::set_default_logger(previous); }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const std::string& line : sink->last_formatted()) n += line.find(text) != std::string::npos;
        return n;
    }
};

TEST(ControllerDemo, ViewTogglesDispatchAndAFailedDispatchIsUndoneByTheNextUpdate) {
    DemoApp t;
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    t.document.set_action_registry(&registry);
    t.app.painted.layout_switch_rect = {900, 0, 960, 30};
    t.app.painted.syntax_toggle_rect = {970, 0, 1030, 30};
    t.app.diff_scroll = 15;

    sync_view_settings(t.app.view_settings, t.app.settings_written, t.app.keep_state_settings, t.document);
    t.app.settings_written = true;
    t.press(t.app.painted.layout_switch_rect);
    EXPECT_EQ(t.app.view_settings.diff_layout, DiffLayout::Split);
    EXPECT_EQ(t.app.diff_scroll, 0);
    EXPECT_EQ(load_view_settings(t.document).diff_layout, DiffLayout::Split);

    ASSERT_TRUE(t.app.action_host.last_action());
    EXPECT_EQ(t.app.action_host.last_action()->name, "tarvel.action");
    const auto recorded = t.app.action_host.last_action();

    const CapturedLog log;
    t.document.set_read_only(true);
    t.press(t.app.painted.syntax_toggle_rect);
    EXPECT_FALSE(t.app.view_settings.syntax_highlight);  // the window flips at once
    EXPECT_EQ(log.count("action dispatch failed"), 1u);
    EXPECT_EQ(t.app.action_host.last_action(), recorded);  // a failed dispatch records nothing
    EXPECT_TRUE(load_view_settings(t.document).syntax_highlight);

    sync_view_settings(t.app.view_settings, t.app.settings_written, t.app.keep_state_settings, t.document);
    EXPECT_TRUE(t.app.view_settings.syntax_highlight);  // the document's value again
    EXPECT_EQ(t.app.view_settings.diff_layout, DiffLayout::Split);
}

}  // namespace
}  // namespace tarvel
