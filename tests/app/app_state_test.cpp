/*
 * Checks how default_app_state reads the environment and how a reload treats the state. Every case
 * starts from a clean environment with only its own variables set. TARVEL_REPO picks the
 * repository, resolving a subdirectory or the current directory to its work-tree root, while an
 * empty value shows the no-repository card. TARVEL_SCREEN, TARVEL_SPLIT and TARVEL_SAMPLE preset
 * the screen, the diff layout and the sample repository. refresh_snapshot installs a new picture
 * and resets what pointed into the old one, keeping screen, status, other scrolls and settings.
 * refresh_snapshot_if_changed counts only a real change in the repository as a new generation.
 */
#include "app/app_state.hpp"
#include "app/sample_repository.hpp"
#include "support/app_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::TempRepo;

TEST(AppState, EnvironmentPresets) {
    const TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    struct Case {
        const char* name;
        std::optional<std::string> value;
        Screen screen;
        DiffLayout layout;
        bool keep_state_settings;
    };
    // "panels" opens Branches while "branches" and the empty value stay on Changes. TARVEL_SPLIT
    // turns on split and keep_state_settings for any set value, even "" and "0", except \xff,
    // which acts as unset. TARVEL_FLAP_OPEN changes none of these fields.
    const Case cases[] = {
        {"TARVEL_SCREEN", std::nullopt, Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_SCREEN", "history", Screen::History, DiffLayout::Unified, false},
        {"TARVEL_SCREEN", "panels", Screen::Branches, DiffLayout::Unified, false},
        {"TARVEL_SCREEN", "branches", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_SCREEN", "", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_SPLIT", "", Screen::Changes, DiffLayout::Split, true},
        {"TARVEL_SPLIT", "0", Screen::Changes, DiffLayout::Split, true},
        {"TARVEL_SPLIT", std::nullopt, Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_SPLIT", "\xff", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_FLAP_OPEN", "1", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_FLAP_OPEN", "0", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_FLAP_OPEN", "", Screen::Changes, DiffLayout::Unified, false},
        {"TARVEL_FLAP_OPEN", "\xff", Screen::Changes, DiffLayout::Unified, false},
    };
    for (const Case& c : cases) {
        const auto clean = testing::clean_environment();
        const ScopedEnv env{{"TARVEL_REPO", repo.path_text()}, {c.name, c.value}};
        const AppState app = default_app_state();
        const std::string label = std::string(c.name) + "=" + c.value.value_or("(unset)");
        EXPECT_EQ(app.screen, c.screen) << label;
        EXPECT_EQ(app.view_settings.diff_layout, c.layout) << label;
        EXPECT_EQ(app.keep_state_settings, c.keep_state_settings) << label;
        // Whatever the preset, the repository named by TARVEL_REPO is still opened.
        EXPECT_EQ(repository_root(app.workspace), repo.path()) << label;
        EXPECT_FALSE(shows_no_repository(app.workspace)) << label;
    }
}

TEST(AppState, SampleOnlyWhenSetNonEmptyAndNotZero) {
    const TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    struct Case {
        std::optional<std::string> sample;
        bool demonstration;
    };
    // Unset, empty, "0" and \xff open the real repository. "1" and "yes" replace it with the
    // sample snapshot named "renderer", which has no repository root.
    for (const Case& c :
         {Case{std::nullopt, false}, {"", false}, {"0", false}, {"\xff", false}, {"1", true}, {"yes", true}}) {
        const auto clean = testing::clean_environment();
        const ScopedEnv env{{"TARVEL_REPO", repo.path_text()}, {"TARVEL_SAMPLE", c.sample}};
        const AppState app = default_app_state();
        const std::string label = c.sample.value_or("(unset)");
        EXPECT_EQ(repository_root(app.workspace).has_value(), !c.demonstration) << label;
        EXPECT_EQ(app.snapshot.name == "renderer", c.demonstration) << label;
    }
    // The scene "1" case in full: whatever the current directory holds.
    const auto clean = testing::clean_environment();
    const ScopedEnv env{{"TARVEL_SAMPLE", "1"}};
    const AppState app = default_app_state();
    EXPECT_FALSE(shows_no_repository(app.workspace));
    // The demonstration is the whole sample repository: its snapshot, a history graph two lanes
    // wide and the Staged area selected.
    EXPECT_EQ(app.snapshot, build_sample_repository().snapshot);
    EXPECT_EQ(app.history_graph.width, 2u);
    EXPECT_EQ(app.selected_area, ChangeArea::Staged);
}

TEST(AppState, SubdirectoryOpensTheWorkTreeRoot) {
    const TempRepo repo;
    repo.commit_file("src/deep/a.txt", "a\n", "first");
    const auto clean = testing::clean_environment();
    // The path given is two directories inside the work tree, yet the root is opened and its
    // single commit read.
    const ScopedEnv env{{"TARVEL_REPO", (repo.path() / "src" / "deep").string()}};
    const AppState app = default_app_state();
    EXPECT_EQ(repository_root(app.workspace), repo.path());
    EXPECT_EQ(app.snapshot.history.size(), 1u);
}

// Runs the scope with another current directory.
class CurrentDirectory {
public:
    // The previous directory is saved before changing, and the destructor restores it. Copying is
    // deleted so the restore happens exactly once.
    explicit CurrentDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDirectory() { std::filesystem::current_path(previous_); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

TEST(AppState, RepositoryVariableUnreadableOrEmpty) {
    const TempRepo repo;
    repo.commit_file("sub/a.txt", "a\n", "first");
    // Starting inside "sub" shows that an unset or \xff TARVEL_REPO falls back to the current
    // directory and finds the root above it.
    const CurrentDirectory in_sub{repo.path() / "sub"};
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(std::nullopt), std::optional<std::string>("\xff")}) {
        const auto clean = testing::clean_environment();
        const ScopedEnv env{{"TARVEL_REPO", value}};
        const AppState app = default_app_state();
        EXPECT_EQ(repository_root(app.workspace), repo.path()) << value.value_or("(unset)");
        EXPECT_FALSE(shows_no_repository(app.workspace));
    }
    const auto clean = testing::clean_environment();
    const ScopedEnv env{{"TARVEL_REPO", ""}};  // set, so taken as given: no repository there
    const AppState app = default_app_state();
    EXPECT_EQ(repository_root(app.workspace), std::nullopt);
    EXPECT_TRUE(shows_no_repository(app.workspace));
}

TEST(AppState, NoRepositoryShowsTheCardWithTheCurrentDirectory) {
    const TempDir nothing;
    const auto clean = testing::clean_environment();
    const ScopedEnv env{{"TARVEL_REPO", nothing.path().string()}};
    // A directory without a repository gives the card, no status message and the empty snapshot.
    const AppState app = default_app_state();
    EXPECT_TRUE(shows_no_repository(app.workspace));
    EXPECT_FALSE(repository_root(app.workspace));
    EXPECT_FALSE(app.status_message);
    EXPECT_EQ(app.snapshot, empty_snapshot());
}

TEST(AppState, InitialValues) {
    const auto clean = testing::clean_environment();
    const AppState app = empty_app_state();
    EXPECT_TRUE(shows_no_repository(app.workspace));
    EXPECT_FALSE(app.selected_area);
    EXPECT_EQ(app.selected_index, 0u);
    EXPECT_EQ(app.view_settings, ViewSettings{});
    EXPECT_EQ(app.input_focus, InputFocus::None);
    EXPECT_FALSE(app.remote_job);
}

// Each area added in turn takes over: Staged before Unstaged before Untracked, and nothing when
// all three are empty.
TEST(AppState, FirstNonemptyArea) {
    RepoSnapshot snapshot;
    EXPECT_FALSE(first_nonempty_area(snapshot));
    snapshot.untracked.push_back({});
    EXPECT_EQ(first_nonempty_area(snapshot), ChangeArea::Untracked);
    snapshot.unstaged.push_back({});
    EXPECT_EQ(first_nonempty_area(snapshot), ChangeArea::Unstaged);
    snapshot.staged.push_back({});
    EXPECT_EQ(first_nonempty_area(snapshot), ChangeArea::Staged);
}

// A linear history of `count` commits on main, made in one fast-import run.
void make_history(const TempRepo& repo, int count) {
    // Each commit i gets mark i, committer time 1700000000 + i, message "commit i" and a parent of
    // mark i-1 after the first. Its f.txt holds the number. The data length counts the digits plus
    // the newline: i = 12 writes "12\n", 3 bytes.
    std::string stream;
    for (int i = 1; i <= count; ++i) {
        const std::string message = "commit " + std::to_string(i);
        stream += "commit refs/heads/main\nmark :" + std::to_string(i) + "\ncommitter T <t@example.com> " +
                  std::to_string(1700000000 + i) + " +0000\ndata " + std::to_string(message.size()) + "\n" + message +
                  "\n";
        if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
        stream += "M 644 inline f.txt\ndata " + std::to_string(std::to_string(i).size() + 1) + "\n" +
                  std::to_string(i) + "\n\n";
    }
    repo.write("stream.fi", stream);
    repo.git("fast-import --quiet < stream.fi");
    // The stream file is removed before the reset so it never shows up as an untracked change in
    // the loaded snapshot.
    std::filesystem::remove(repo.path() / "stream.fi");
    repo.git("reset -q --hard main");
}

TEST(AppState, ReloadReplacesThePictureAndKeepsTheRest) {
    const TempRepo repo;
    // 401 commits are made, but the snapshot holds 400 history rows.
    make_history(repo, 401);
    repo.write("f.txt", "changed\n");
    AppState app = testing::app_for(repo);
    ASSERT_EQ(app.snapshot.history.size(), 400u);
    EXPECT_EQ(app.selected_area, ChangeArea::Unstaged);

    // Every kind of state is moved away from its default so the reload below shows which fields
    // survive it.
    app.history_selection = 399;
    app.screen = Screen::History;
    app.status_message = "earlier failure";
    app.changes_scroll = 12;
    app.diff_scroll = 30;
    app.history_scroll = 40;
    app.detail_scroll = 50;
    app.selected_index = 5;
    app.view_settings.wrap_lines = true;
    app.pending_confirmation.kind = ConfirmationKind::DiscardFile;

    repo.git("add f.txt");
    // With nothing left unstaged the selection moves to Staged at index 0. The diff scroll and the
    // confirmation are reset. Row 399 still exists among 400, so the history selection stays.
    refresh_snapshot(app);
    EXPECT_EQ(app.snapshot.staged.size(), 1u);
    EXPECT_TRUE(app.snapshot.unstaged.empty());
    EXPECT_EQ(app.selected_area, ChangeArea::Staged);
    EXPECT_EQ(app.selected_index, 0u);
    EXPECT_EQ(app.diff_scroll, 0);
    EXPECT_EQ(app.history_selection, 399u);
    EXPECT_EQ(app.snapshot.graph_width, app.history_graph.width);
    EXPECT_EQ(app.pending_confirmation.kind, ConfirmationKind::None);
    EXPECT_EQ(app.screen, Screen::History);
    EXPECT_EQ(app.status_message, "earlier failure");
    EXPECT_EQ(app.changes_scroll, 12);
    EXPECT_EQ(app.history_scroll, 40);
    EXPECT_EQ(app.detail_scroll, 50);
    EXPECT_TRUE(app.view_settings.wrap_lines);

    // Moving main back two commits leaves 399 rows, so selection 399 is past the end and drops to
    // 0.
    repo.git("update-ref refs/heads/main main~2");
    refresh_snapshot(app);
    EXPECT_EQ(app.snapshot.history.size(), 399u);
    EXPECT_EQ(app.history_selection, 0u);
}

TEST(AppState, ReloadWithoutRepositoryChangesNothing) {
    AppState demo = build_app_state(build_sample_repository());
    demo.snapshot.staged.clear();
    // The demonstration has no repository to read, so the staged list cleared by hand stays
    // cleared.
    refresh_snapshot(demo);
    EXPECT_TRUE(demo.snapshot.staged.empty());

    auto repo = std::make_unique<TempRepo>();
    repo->commit_file("a.txt", "a\n", "first");
    AppState app = testing::app_for(*repo);
    const RepoSnapshot before = app.snapshot;
    app.pending_confirmation.kind = ConfirmationKind::DiscardFile;
    // Deleting the temporary repository makes the reload fail quietly: snapshot, confirmation and
    // status message are all unchanged.
    repo.reset();  // the repository is gone
    refresh_snapshot(app);
    EXPECT_EQ(app.snapshot, before);
    EXPECT_EQ(app.pending_confirmation.kind, ConfirmationKind::DiscardFile);
    EXPECT_FALSE(app.status_message);
}

TEST(AppState, ReloadIfChangedInstallsOnlyARepositoryThatChanged) {
    const TempRepo repo;
    // The commit is dated far back, so overwriting its relative time with "just now" stands for
    // the age drifting while the repository stays the same.
    ASSERT_EQ(testing::run_in(repo.path(), "GIT_COMMITTER_DATE=2001-01-01T00:00:00Z git commit -q --allow-empty -m old")
                  .status,
              0);
    repo.write("f.txt", "untracked\n");
    AppState app = testing::app_for(repo);
    const RepoSnapshot loaded = app.snapshot;
    app.pending_confirmation.kind = ConfirmationKind::DiscardFile;
    app.diff_scroll = 30;
    // Time alone makes the rows older; that is no change of the repository.
    app.snapshot.history.front().relative_time = "just now";
    const std::uint64_t generation = app.snapshot_generation;

    // It reports no change yet installs the recomputed age, so the snapshot equals the loaded one.
    // The generation, the confirmation and the diff scroll are not touched.
    EXPECT_FALSE(refresh_snapshot_if_changed(app));
    EXPECT_EQ(app.snapshot, loaded);  // the age brought up to date
    EXPECT_EQ(app.snapshot_generation, generation);
    EXPECT_EQ(app.pending_confirmation.kind, ConfirmationKind::DiscardFile);
    EXPECT_EQ(app.diff_scroll, 30);

    // Only the content of an untracked file changes, and that counts: the generation goes up by
    // one, the confirmation and diff scroll reset, and the diff map shows the new line.
    repo.write("f.txt", "changed\n");  // only its diff differs
    EXPECT_TRUE(refresh_snapshot_if_changed(app));
    EXPECT_EQ(app.snapshot_generation, generation + 1);
    EXPECT_EQ(app.pending_confirmation.kind, ConfirmationKind::None);
    EXPECT_EQ(app.diff_scroll, 0);
    EXPECT_EQ(app.diff_map.at(DiffKey{"f.txt", false}).lines.back().text, "changed");
}

}  // namespace
}  // namespace tarvel
