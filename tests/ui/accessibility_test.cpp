// The accessibility tree of the window in four states, its child bounds and node ids, and
// semantic actions that change the state exactly as a press on the same control does.
#include "ui/accessibility.hpp"

#include <vesk_ui/action_router.hpp>

#include "app/remote_operations.hpp"
#include "app/selection.hpp"
#include "support/app_fixture.hpp"
#include "support/repo_checks.hpp"
#include "support/window_frame.hpp"

#include <vesk_i18n/i18n.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tarvel {
namespace {

using testing::demo_app;
using testing::TempRepo;
using testing::trimmed;
using testing::WindowFrame;
using vesk_ui::access::AccessNode;
using vesk_ui::access::PlainAction;
using vesk_ui::access::SemanticAction;
using vesk_ui::access::SetValue;
using vesk_ui::widgets::FlapTarget;

// a.txt committed and changed, s.txt staged, branch topic; the change of a.txt selected.
struct RepoWindow {
    TempRepo repo;
    std::optional<WindowFrame> w;

    explicit RepoWindow(Screen screen = Screen::Changes, int width = 1280) {
        repo.commit_file("a.txt", "one\n", "first");
        repo.git("branch topic");
        repo.write("a.txt", "two\n");
        repo.write("s.txt", "new\n");
        repo.git("add s.txt");
        auto app = std::make_unique<TarvelApp>(testing::app_for(repo));
        select_change(*app, ChangeArea::Unstaged, 0);
        app->commit_input.set_text("Add s");
        app->screen = screen;
        w.emplace(std::move(app), width, 800);
        w->draw();
    }
};

WindowFrame demo_window(int width, int height, Screen screen, FlapTarget flap = FlapTarget::Auto) {
    auto app = demo_app();
    app->screen = screen;
    app->flap.explicit_target = flap;
    WindowFrame w(std::move(app), width, height);
    w.draw();
    return w;
}

bool perform(WindowFrame& w, std::string_view id, SemanticAction action = PlainAction::Click) {
    vesk_actions::ActionContext context;
    context.state_document = &w.harness().state().document();
    const bool performed = w.app().perform_action(id, action, context);
    w.draw();
    return performed;
}

// One line per child: id, role, label, "*" when selected.
std::vector<std::string> tree_lines(const TarvelApp& app) {
    std::vector<std::string> out;
    const AccessNode root = *app.accessibility();
    for (const AccessNode& child : root.children)
        out.push_back(fmt::format("{} {} {}{}", child.id, child.role, child.label, child.selected ? " *" : ""));
    return out;
}

const std::vector<std::string> header_lines(std::string_view status, std::string_view selected_tab) {
    std::vector<std::string> out{fmt::format("git.status 33 {}", status)};
    for (auto [id, label] :
         {std::pair{"changes", "Changes"}, {"history", "History"}, {"branches", "Branches & Remotes"}})
        out.push_back(fmt::format("git.screen.{} 6 {}{}", id, label, id == selected_tab ? " *" : ""));
    out.push_back("git.diff-layout 17 Diff layout");
    out.push_back("git.syntax-highlight 17 Syntax highlighting");
    return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AccessTree, WideChanges) {
    RepoWindow t;
    EXPECT_EQ(tree_lines(t.w->app()), joined(header_lines("2 pending changes", "changes"),
                                             {
                                                 "git.changes.unstage-all:Staged 17 Unstage all changes",
                                                 "git.change.Unstage:Staged:s.txt 17 Unstage s.txt",
                                                 "git.change.open:Staged:s.txt 9 Open s.txt diff, A",
                                                 "git.changes.stage-all:Unstaged 17 Stage all changes",
                                                 "git.change.Stage:Unstaged:a.txt 17 Stage a.txt",
                                                 "git.change.open:Unstaged:a.txt 9 Open a.txt diff, M *",
                                                 "git.changes.commit 17 Commit staged changes",
                                                 "git.commit-message 25 Commit message",
                                                 "git.hunk:0:Toggle 17 Stage hunk",
                                                 "git.hunk:0:Discard 17 Discard hunk",
                                                 "git.discard-file 17 Discard file changes",
                                             }));
    const AccessNode root = *t.w->app().accessibility();
    EXPECT_EQ(root.role, 2);
    EXPECT_EQ(root.label, "Tarvel");
    EXPECT_EQ(root.description, "Repository changes, history, branches and remotes");
    EXPECT_EQ(root.children.front().value, "2 pending changes");
    EXPECT_EQ(root.find("git.commit-message")->value, "Add s");
}

TEST(AccessTree, NarrowWithTheFlapOpen) {
    WindowFrame w = demo_window(700, 800, Screen::Changes, FlapTarget::Open);
    std::vector<std::string> want = {"git.navigation-toggle 17 Hide repository navigation"};
    const std::pair<const char*, const char*> staged[] = {
        {"src/render/scene.cc", "M"}, {"src/render/pipeline.cc", "A"}, {"src/gpu/device.cc", "R"}};
    want.push_back("git.changes.unstage-all:Staged 17 Unstage all changes");
    for (auto [path, letter] : staged) {
        want.push_back(fmt::format("git.change.Unstage:Staged:{} 17 Unstage {}", path, path));
        want.push_back(fmt::format("git.change.open:Staged:{} 9 Open {} diff, {}{}", path, path, letter,
                                   std::string_view(path) == "src/render/scene.cc" ? " *" : ""));
    }
    want.push_back("git.changes.stage-all:Unstaged 17 Stage all changes");
    for (auto [path, letter] : {std::pair{"src/app.cc", "M"}, {"project.toml", "M"}, {"src/legacy/blit.cc", "D"}}) {
        want.push_back(fmt::format("git.change.Stage:Unstaged:{} 17 Stage {}", path, path));
        want.push_back(fmt::format("git.change.open:Unstaged:{} 9 Open {} diff, {}", path, path, letter));
    }
    want.push_back("git.changes.stage-all:Untracked 17 Stage all changes");
    for (const char* path : {"docs/rendering.md", "src/render/shaders/blur.wgsl"}) {
        want.push_back(fmt::format("git.change.Stage:Untracked:{} 17 Stage {}", path, path));
        want.push_back(fmt::format("git.change.open:Untracked:{} 9 Open {} diff, ?", path, path));
    }
    // No status, tabs, toolbar or hunk buttons: the flap lies over them.
    want.push_back("git.commit-message 25 Commit message");
    EXPECT_EQ(tree_lines(w.app()), want);

    // Closed, the narrow Changes screen lists neither rows nor the message input.
    WindowFrame closed = demo_window(700, 800, Screen::Changes, FlapTarget::Closed);
    EXPECT_EQ(tree_lines(closed.app()), joined({"git.navigation-toggle 17 Show repository navigation"},
                                               header_lines("8 pending changes", "changes")));
}

TEST(AccessTree, Branches) {
    RepoWindow t(Screen::Branches);
    t.repo.git("stash -q");
    refresh_snapshot(t.w->app());
    t.w->draw();
    EXPECT_EQ(tree_lines(t.w->app()),
              joined(header_lines("0 pending changes", "branches"), {
                                                                        "git.remote.push 17 Push to remote",
                                                                        "git.remote.pull 17 Pull from remote",
                                                                        "git.remote.fetch 17 Fetch from remote",
                                                                        "git.branch.delete:topic 17 Delete topic",
                                                                        "git.branch.checkout:topic 17 Check out topic",
                                                                        "git.stash.apply:0 17 Apply stash 0",
                                                                        "git.new-branch-name 25 New branch name",
                                                                        "git.create-branch 17 Create branch",
                                                                    }));
}

// The rows show a long branch name and a long stash message elided to one line; the tree tells
// them whole.
TEST(AccessTree, LongBranchNamesAndStashMessagesAreToldWhole) {
    RepoWindow t(Screen::Branches, 700);
    const std::string name = "feature/" + std::string(60, 'n');
    const std::string message = "keep-" + std::string(100, 'm');
    t.repo.git("branch " + name);
    t.repo.git("stash push -q -m " + message);
    refresh_snapshot(t.w->app());
    t.w->draw();
    const AccessNode root = *t.w->app().accessibility();
    const AccessNode* checkout = root.find("git.branch.checkout:" + name);
    ASSERT_TRUE(checkout);
    EXPECT_EQ(checkout->label, "Check out " + name);
    const AccessNode* apply = root.find("git.stash.apply:0");
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->label, "Apply stash 0");
    EXPECT_EQ(apply->description, "On main: " + message);
    EXPECT_FALSE(t.w->shows(name));
    EXPECT_FALSE(t.w->shows("On main: " + message));
}

// The action of an Apply entry is the stash the tree told, not whatever has its number now.
TEST(AccessTree, ApplyStashActsOnTheStashItTold) {
    RepoWindow t(Screen::Branches);
    t.repo.git("stash -q");
    refresh_snapshot(t.w->app());
    t.w->draw();
    t.repo.write("a.txt", "pushed elsewhere\n");
    t.repo.git("stash push -q -m elsewhere");
    EXPECT_TRUE(perform(*t.w, "git.stash.apply:0"));
    EXPECT_EQ(t.w->app().status_message, "stash list changed since it was shown");
    EXPECT_EQ(testing::status_of(t.repo), "");
    EXPECT_EQ(t.w->app().snapshot.stashes.size(), 2u);
}

TEST(AccessTree, RootDescriptionWhileARemoteOperationRuns) {
    WindowFrame w = demo_window(1280, 800, Screen::Changes);
    TarvelApp& app = w.app();
    auto [sender, receiver] = outcome_channel();
    vesk_actions::operation::CompletionToken token;
    token.bytes.fill(3);
    app.remote_job = RemoteJob{std::move(receiver), std::nullopt, token, false};
    EXPECT_EQ(app.accessibility()->description, vesk_i18n::I18nManager::lookup("git-remote-running"));
    // Once the outcome is in, the job only waits for its token's poll: the work is over.
    std::move(sender).send({});
    poll_remote_job(app);
    ASSERT_TRUE(app.remote_job);
    EXPECT_EQ(app.accessibility()->description, "Repository changes, history, branches and remotes");
}

TEST(AccessTree, ConflictedRowButtonSaysWhatItDoes) {
    TempRepo repo;
    repo.commit_file("c.txt", "base\n", "base");
    ASSERT_TRUE(repo.merge_conflict("c.txt"));
    WindowFrame w(std::make_unique<TarvelApp>(testing::app_for(repo)), 1280, 800);
    w.draw();
    // Listed among the staged changes, its button stages the file: it marks it resolved.
    const auto lines = tree_lines(w.app());
    EXPECT_NE(std::ranges::find(lines, "git.change.Stage:Staged:c.txt 17 Stage c.txt"), lines.end());
    EXPECT_TRUE(perform(w, "git.change.Stage:Staged:c.txt"));
    EXPECT_EQ(testing::status_of(repo), "M  c.txt\n");
}

TEST(AccessTree, NoRepository) {
    WindowFrame w(std::make_unique<TarvelApp>(empty_app_state()), 1280, 800);
    w.draw();
    EXPECT_EQ(tree_lines(w.app()),
              (std::vector<std::string>{"git.open-path 25 Repository path", "git.open-repository 17 Open repository"}));
    EXPECT_EQ(w.app().accessibility()->description, "Open a repository");
}

TEST(AccessTree, ChildBoundsAndNodeIds) {
    RepoWindow t;
    const TarvelApp& app = t.w->app();
    const auto entries = build_access_tree(app);
    ASSERT_FALSE(entries.empty());
    const AccessNode root = *app.accessibility();
    ASSERT_EQ(root.children.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(app.accessibility_child_bounds(1, i), entries[i].rect) << entries[i].id;
        EXPECT_EQ(root.children[i].bounds, entries[i].rect) << entries[i].id;
        EXPECT_FALSE(entries[i].rect.empty()) << entries[i].id;
        EXPECT_EQ(root.children[i].node_id, semantic_node_id(entries[i].id));
    }
    EXPECT_EQ(app.accessibility_child_bounds(1, entries.size()), std::nullopt);
    EXPECT_EQ(app.accessibility_child_bounds(0, 0), std::nullopt);
    EXPECT_EQ(app.accessibility_child_bounds(2, 0), std::nullopt);
    // FNV-1a over the id's bytes and 0xFF: the same number in every run.
    for (auto [id, numeric] : {std::pair{"git.status", 7940907368235480098ull},
                               {"git.hunk:0:Toggle", 8899982882888783578ull},
                               {"", 12638352127299873646ull}})
        EXPECT_EQ(semantic_node_id(id), numeric) << id;
}

// What a press or an action may change, as one line.
std::string state_of(const TarvelApp& app) {
    const BranchRecord* head = nullptr;
    for (const BranchRecord& b : app.snapshot.branches)
        if (b.is_head) head = &b;
    return fmt::format(
        "screen {} area {} index {} history {} layout {} syntax {} flap {} confirm {} status '{}' "
        "staged {} ahead {} behind {} message '{}'",
        static_cast<int>(app.screen), app.selected_area ? static_cast<int>(*app.selected_area) : -1, app.selected_index,
        app.history_selection, static_cast<int>(app.view_settings.diff_layout), app.view_settings.syntax_highlight,
        static_cast<int>(app.flap.explicit_target), static_cast<int>(app.pending_confirmation.kind),
        app.status_message.value_or(""), app.snapshot.staged.size(), head ? head->ahead : 0, head ? head->behind : 0,
        app.commit_input.text());
}

std::optional<vesk_ui::Rect> rect_of(const TarvelApp& app, std::string_view id) {
    for (const SemanticEntry& e : build_access_tree(app))
        if (e.id == id) return e.rect;
    return std::nullopt;
}

TEST(SemanticActions, SameStateChangeAsAPress) {
    struct Case {
        std::string id;
        std::function<WindowFrame()> open;
    };
    const auto demo = [](int width, Screen screen, FlapTarget flap = FlapTarget::Auto) {
        return [=] { return demo_window(width, 800, screen, flap); };
    };
    const std::string second_commit = demo_app()->snapshot.history[1].id;
    const Case cases[] = {
        {"git.screen.history", demo(1280, Screen::Changes)},
        {"git.diff-layout", demo(1280, Screen::Changes)},
        {"git.syntax-highlight", demo(1280, Screen::Changes)},
        {"git.change.open:Unstaged:src/app.cc", demo(1280, Screen::Changes)},
        {"git.change.Stage:Unstaged:project.toml", demo(1280, Screen::Changes)},
        {"git.changes.unstage-all:Staged", demo(1280, Screen::Changes)},
        {"git.hunk:0:Toggle", demo(1280, Screen::Changes)},
        {"git.navigation-toggle", demo(700, Screen::Changes)},
        {"git.change.open:Untracked:docs/rendering.md", demo(700, Screen::Changes, FlapTarget::Open)},
        {"git.commit:" + second_commit, demo(1280, Screen::History)},
        {"git.remote.push", demo(1280, Screen::Branches)},
    };
    for (const Case& c : cases) {
        WindowFrame pressed = c.open();
        WindowFrame acted = c.open();
        const std::string before = state_of(pressed.app());
        const auto rect = rect_of(pressed.app(), c.id);
        ASSERT_TRUE(rect) << c.id;
        pressed.press_centre(*rect);
        EXPECT_TRUE(perform(acted, c.id)) << c.id;
        EXPECT_NE(state_of(pressed.app()), before) << c.id;
        EXPECT_EQ(state_of(acted.app()), state_of(pressed.app())) << c.id;
        EXPECT_EQ(acted.app().snapshot, pressed.app().snapshot) << c.id;
        // The next frame reads the settings back from the document: the action wrote them there.
        EXPECT_EQ(load_view_settings(acted.harness().state().document()), acted.app().view_settings) << c.id;
    }
}

TEST(SemanticActions, ThroughTheRouter) {
    WindowFrame w = demo_window(1280, 800, Screen::Changes);
    vesk_actions::ActionRegistry registry;
    register_actions(registry);
    vesk_ui::router::ActionRouter router(w.app(), w.harness().state().document(), registry, {"test", "router"});
    std::vector<std::string> events;
    const auto record = [&](const vesk_ui::router::RouterEvent& e) {
        events.push_back(e.kind == vesk_ui::router::RouterEvent::Kind::Handled ? "handled" : "not handled");
    };
    router.perform("git.diff-layout", PlainAction::Click, record);
    router.perform("git.nothing-here", PlainAction::Click, record);
    EXPECT_EQ(events, (std::vector<std::string>{"handled", "not handled"}));
    w.draw();  // the next frame reads the setting back from the document
    EXPECT_EQ(w.app().view_settings.diff_layout, DiffLayout::Split);
}

TEST(SemanticActions, OnARealRepository) {
    struct Case {
        std::string id;
        Screen screen;
        const char* check;  // a git CLI question
        bool changes_repository;
    };
    const Case cases[] = {
        {"git.branch.checkout:topic", Screen::Branches, "git symbolic-ref --short HEAD", true},
        {"git.branch.delete:topic", Screen::Branches, "git branch --list topic", true},
        {"git.discard-file", Screen::Changes, "git status --porcelain", false},  // the first click only arms
        {"git.change.Stage:Unstaged:a.txt", Screen::Changes, "git status --porcelain", true},
        {"git.changes.commit", Screen::Changes, "git log --format=%s", true},
    };
    for (const Case& c : cases) {
        RepoWindow pressed(c.screen);
        RepoWindow acted(c.screen);
        const auto rect = rect_of(pressed.w->app(), c.id);
        ASSERT_TRUE(rect) << c.id;
        const std::string before = testing::run_in(pressed.repo.path(), c.check).output;
        const std::string state_before = state_of(pressed.w->app());
        pressed.w->press_centre(*rect);
        EXPECT_TRUE(perform(*acted.w, c.id)) << c.id;
        EXPECT_NE(state_of(pressed.w->app()), state_before) << c.id;
        EXPECT_EQ(state_of(acted.w->app()), state_of(pressed.w->app())) << c.id;
        const std::string answer = testing::run_in(acted.repo.path(), c.check).output;
        EXPECT_EQ(answer, testing::run_in(pressed.repo.path(), c.check).output) << c.id;
        EXPECT_EQ(answer != before, c.changes_repository) << c.id << ": " << answer;
    }
}

TEST(SemanticActions, RowsRunTheirOwnTarget) {
    // A short window: the last history rows lie below the visible list.
    WindowFrame w = demo_window(1280, 300, Screen::History);
    const TarvelApp& app = w.app();
    const std::size_t last = app.snapshot.history.size() - 1;
    ASSERT_LT(last, app.painted.history_row_rects.size());
    const vesk_ui::Rect rect = app.painted.history_row_rects[last];
    ASSERT_GE(rect.center().y, app.painted.history_list_rect.y1);
    const std::string id = "git.commit:" + app.snapshot.history[last].id;
    w.press_centre(rect);
    EXPECT_EQ(w.app().history_selection, 0u);  // a press there hits nothing
    EXPECT_TRUE(perform(w, id));
    EXPECT_EQ(w.app().history_selection, last);
}

TEST(SemanticActions, InputsAndRefusals) {
    RepoWindow t;
    WindowFrame& w = *t.w;
    const std::string before = state_of(w.app());
    EXPECT_FALSE(perform(w, "git.nothing-here"));
    EXPECT_FALSE(perform(w, "git.diff-layout", PlainAction::Focus));
    EXPECT_FALSE(perform(w, "git.diff-layout", SetValue{"x"}));
    EXPECT_FALSE(perform(w, "git.open-repository"));  // only on the no-repository card
    EXPECT_EQ(state_of(w.app()), before);

    EXPECT_TRUE(perform(w, "git.commit-message", PlainAction::Focus));
    EXPECT_EQ(w.app().input_focus, InputFocus::CommitMessage);
    EXPECT_TRUE(perform(w, "git.commit-message", SetValue{"Typed by a reader"}));
    EXPECT_EQ(w.app().commit_input.text(), "Typed by a reader");
    EXPECT_TRUE(perform(w, "git.new-branch-name", PlainAction::Click));
    EXPECT_EQ(w.app().input_focus, InputFocus::BranchName);
    const vesk_ui::Point pointer = w.app().pointer;
    EXPECT_TRUE(perform(w, "git.screen.branches"));
    EXPECT_EQ(w.app().screen, Screen::Branches);
    EXPECT_EQ(w.app().pointer, pointer);  // the pointer stays where it really is

    WindowFrame card(std::make_unique<TarvelApp>(empty_app_state()), 1280, 800);
    card.draw();
    EXPECT_TRUE(perform(card, "git.open-path", SetValue{t.repo.path_text()}));
    EXPECT_TRUE(perform(card, "git.open-repository", PlainAction::Invoke));
    EXPECT_FALSE(shows_no_repository(card.app().workspace));
    EXPECT_EQ(card.app().snapshot.unstaged.size(), 1u);
}

}  // namespace
}  // namespace tarvel
