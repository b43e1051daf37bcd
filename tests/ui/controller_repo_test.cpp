// Presses through recorded zones on real repositories, checked with the git CLI.
#include "app/controller.hpp"
#include "support/app_fixture.hpp"
#include "support/outcome_text.hpp"
#include "support/press_frame.hpp"
#include "support/repo_checks.hpp"
#include "ui/input_commands.hpp"
#include "ui/pointer_routing.hpp"

#include "app/command_runner.hpp"
#include "app/typed_operations.hpp"
#include "git/local_ops.hpp"
#include "ui/changes_screen.hpp"
#include "git/printable_text.hpp"
#include "transport/remote_job.hpp"

#include <vesk_i18n/i18n.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

ControlOutcome without_value(const AppliedOutcome& outcome) {
    if (outcome) return {};
    return std::unexpected(outcome.error());
}

using testing::press;
using testing::record_frame;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;

struct RepoApp {
    TempRepo repo;
    TarvelApp app;
    app_state::StateDocument document;

    void load() {
        app = testing::app_for(repo);
        record_frame(app);
    }
    void press(const Rect& control) { testing::press(app, document, control); }
};

// a.txt and b.txt committed, then a.txt changed and c.txt new.
void changed_and_new(RepoApp& t) {
    t.repo.write("a.txt", "a\n");
    t.repo.write("b.txt", "b\n");
    t.repo.git("add a.txt b.txt");
    t.repo.git("commit -qm first");
    t.repo.write("a.txt", "a changed\n");
    t.repo.write("c.txt", "new\n");
    t.load();
}

TEST(ControllerRepo, RowButtonsStageAndUnstage) {
    RepoApp t;
    changed_and_new(t);
    ASSERT_EQ(t.app.selected_area, ChangeArea::Unstaged);
    t.press(testing::discard_file_button);  // armed; the first "+" below cancels it
    ASSERT_EQ(t.app.pending_confirmation.kind, ConfirmationKind::DiscardFile);

    struct Step {
        Rect control;
        std::string_view status;
        std::optional<ChangeArea> selected;
    };
    for (const Step& step : {
             Step{testing::toggle_button(ChangeArea::Unstaged, 0), "M  a.txt\n?? c.txt\n", ChangeArea::Staged},
             Step{testing::toggle_button(ChangeArea::Untracked, 0), "M  a.txt\nA  c.txt\n", ChangeArea::Staged},
             Step{testing::toggle_button(ChangeArea::Staged, 0), " M a.txt\nA  c.txt\n", ChangeArea::Staged},
             Step{testing::section_link(ChangeArea::Unstaged), "M  a.txt\nA  c.txt\n", ChangeArea::Staged},
             Step{testing::section_link(ChangeArea::Staged), " M a.txt\n?? c.txt\n", ChangeArea::Unstaged},
         }) {
        t.press(step.control);
        EXPECT_EQ(status_of(t.repo), step.status);
        EXPECT_EQ(t.app.selected_area, step.selected);
        EXPECT_EQ(t.app.selected_index, 0u);
        EXPECT_FALSE(t.app.status_message);
        EXPECT_TRUE(t.app.pending_confirmation.is_none());
    }
    EXPECT_EQ(t.repo.read("a.txt"), "a changed\n");
}

TEST(ControllerRepo, ConflictedRowButtonMarksTheFileResolved) {
    RepoApp t;
    t.repo.commit_file("a.txt", "base\n", "base");
    EXPECT_TRUE(t.repo.merge_conflict("a.txt"));
    t.repo.write("a.txt", "resolved\n");
    t.load();
    ASSERT_EQ(t.app.snapshot.staged.size(), 1u);
    ASSERT_EQ(t.app.snapshot.staged[0].kind, ChangeKind::Conflicted);

    t.press(testing::toggle_button(ChangeArea::Staged, 0));
    EXPECT_FALSE(t.app.status_message);
    EXPECT_EQ(status_of(t.repo), "M  a.txt\n");
    EXPECT_EQ(t.repo.git("show :a.txt"), "resolved\n");
}

TEST(ControllerRepo, AnUnresolvedConflictDisablesCommitAndIsRefusedInGitsWords) {
    RepoApp t;
    t.repo.commit_file("a.txt", "base\n", "base");
    ASSERT_TRUE(t.repo.merge_conflict("a.txt"));
    t.load();
    t.app.commit_input.set_text("Merge side");
    TextRenderer renderer;
    Scene scene;
    const ChangesScreenPaint painted =
        paint_changes_screen({scene, renderer, Affine::identity(), Theme::light()}, {0, 92, 320, 800}, t.app.snapshot,
                             std::nullopt, 0, 0, t.app.commit_input.text());
    for (const ChangeRow& row : painted.rows)
        EXPECT_NE(row.target.kind, ChangeTargetKind::CommitButton) << "the Commit button is enabled";
    const std::string head = t.repo.git("rev-parse HEAD");
    const std::string refusal = std::string(unmerged_refusal);
    EXPECT_NE(t.repo.git_result("commit -m x 2>&1").output.find("error: " + refusal), std::string::npos);

    EXPECT_FALSE(commit_from_input(t.app));  // Enter in the commit box
    EXPECT_EQ(t.app.status_message, refusal);
    const OperationOutcome typed = execute_operation(t.app, 1, "tarvel.operation", R"({"Commit":{"message":"x"}})");
    EXPECT_EQ(typed.kind, OperationOutcome::Kind::Error);
    EXPECT_EQ(typed.error, refusal);
    EXPECT_EQ(t.repo.git("rev-parse HEAD"), head);
    EXPECT_NE(t.repo.git("ls-files -u"), "");  // still unmerged
}

TEST(ControllerRepo, FailedStageShowsOnlyItsContext) {
    RepoApp t;
    t.repo.commit_file("dir/a.txt", "a\n", "first");
    // git refuses to stage a path reached through a symbolic link.
    TempDir outside;
    std::filesystem::remove_all(t.repo.path() / "dir");
    std::filesystem::create_directory_symlink(outside.path(), t.repo.path() / "dir");
    t.load();
    ASSERT_EQ(t.app.snapshot.unstaged.size(), 1u);
    const RepoSnapshot before = t.app.snapshot;

    t.press(testing::toggle_button(ChangeArea::Unstaged, 0));
    EXPECT_EQ(t.app.status_message, "git add dir/a.txt");
    EXPECT_EQ(t.app.snapshot, before);  // nothing reloaded after a failure
    EXPECT_EQ(testing::failure_of(toggle_file_stage(t.app, ChangeArea::Unstaged, 0)), "git add dir/a.txt");

    // Silent refusals report their own outcome and leave the earlier failure's text in place.
    t.app.commit_input.set_text("message");
    EXPECT_EQ(commit_from_input(t.app), AppliedOutcome(false));  // nothing staged
    t.app.branch_input.set_text("  ");
    EXPECT_EQ(create_branch_from_input(t.app), AppliedOutcome(false));
    t.app.path_input.set_text("");
    EXPECT_EQ(open_repository_from_input(t.app), ControlOutcome{});
    EXPECT_EQ(t.app.status_message, "git add dir/a.txt");

    // A successful operation clears it and reloads.
    t.app.branch_input.set_text("topic");
    EXPECT_EQ(create_branch_from_input(t.app), AppliedOutcome(true));
    EXPECT_TRUE(t.app.branch_input.text().empty());
    EXPECT_FALSE(t.app.status_message);
    EXPECT_EQ(t.app.snapshot.head, "topic");
}

TEST(ControllerRepo, FailedCommandShowsItsContextCleanedAndKeepsTheWholeChain) {
    RepoApp t;
    t.repo.commit_file("a.txt", "a\n", "first");
    t.load();
    // A control character in a name the user typed never reaches the painted line as it is.
    EXPECT_EQ(testing::failure_of(create_branch(t.app, "bad\x1b[2J..name")), "create branch bad?[2J..name");
    EXPECT_EQ(t.app.status_message, "create branch bad?[2J..name");
    ASSERT_TRUE(t.app.status_failure);
    EXPECT_TRUE(t.app.status_failure->chain_text().starts_with("create branch bad\x1b[2J..name: "));
    EXPECT_EQ(failure_detail_text(*t.app.status_failure), printable_text(t.app.status_failure->chain_text()));
    EXPECT_EQ(testing::trimmed(t.repo.git("branch --format='%(refname)'")), "refs/heads/main");

    t.app.branch_input.set_text("topic");
    ASSERT_EQ(create_branch_from_input(t.app), AppliedOutcome(true));
    EXPECT_FALSE(t.app.status_message);
    EXPECT_FALSE(t.app.status_failure);
}

TEST(ControllerRepo, DiscardFileTakesTwoClicksOnTheSameFile) {
    RepoApp t;
    changed_and_new(t);
    const std::string before = status_of(t.repo);

    t.press(testing::discard_file_button);
    EXPECT_EQ(t.app.pending_confirmation.kind, ConfirmationKind::DiscardFile);
    t.press(testing::nothing_here);  // a press elsewhere cancels
    EXPECT_TRUE(t.app.pending_confirmation.is_none());
    t.press(testing::discard_file_button);
    t.press(testing::tab(Screen::History));  // so does a screen change
    t.press(testing::tab(Screen::Changes));
    t.press(testing::discard_file_button);
    EXPECT_EQ(status_of(t.repo), before);

    t.press(testing::discard_file_button);
    EXPECT_EQ(status_of(t.repo), "?? c.txt\n");
    EXPECT_EQ(t.repo.read("a.txt"), "a\n");
    EXPECT_TRUE(t.app.pending_confirmation.is_none());
}

// An edit made in another program between the two clicks is not thrown away unseen, also in a
// file over the 1 MiB the diff reads, which is shown without its text.
TEST(ControllerRepo, DiscardFileRefusesAFileChangedSinceItWasShown) {
    struct Case {
        std::string_view name;
        const char* shown;  // sh, run before the load
        const char* edit;  // another program's edit between the clicks
        const char* file;
    };
    const Case cases[] = {
        {"small text", "echo a > a.txt && git add a.txt && git commit -qm a && echo shown > a.txt",
         "printf 'shown\\nand typed after\\n' > a.txt", "a.txt"},
        {"tracked over 1 MiB",
         "seq 1 200000 > huge.txt && git add huge.txt && git commit -qm huge && seq 1 200001 > huge.txt",
         "sed -i '1s/^/IMPORTANT EDIT\\n/' huge.txt", "huge.txt"},
        {"untracked over 1 MiB", "seq 1 200000 > big.log", "echo NEW >> big.log", "big.log"},
    };
    for (const Case& c : cases) {
        RepoApp t;
        ASSERT_EQ(testing::run_in(t.repo.path(), c.shown).status, 0) << c.name;
        t.load();
        ASSERT_EQ(selected_change_path(t.app), c.file) << c.name;
        t.press(testing::discard_file_button);
        ASSERT_EQ(testing::run_in(t.repo.path(), c.edit).status, 0) << c.name;
        const std::string edited = t.repo.read(c.file);
        const std::string status = status_of(t.repo);
        t.press(testing::discard_file_button);
        EXPECT_EQ(t.app.status_message, "file changed since it was shown") << c.name;
        EXPECT_TRUE(t.repo.read(c.file) == edited) << c.name;  // no diff printed of a megabyte
        EXPECT_EQ(status_of(t.repo), status) << c.name;
    }
}

// Such a file's bytes at the first click decide, also once its diff is loaded again after the edit.
TEST(ControllerRepo, DiscardFileOverTheSizeLimitIsBoundToItsBytesAtTheFirstClick) {
    RepoApp t;
    ASSERT_EQ(testing::run_in(t.repo.path(), "seq 1 200000 > big.log").status, 0);
    t.load();
    t.press(testing::discard_file_button);
    ASSERT_EQ(testing::run_in(t.repo.path(), "echo NEW >> big.log").status, 0);
    t.app.diff_map = load_repository_snapshot(t.repo.path())->diff_map;
    t.press(testing::discard_file_button);
    EXPECT_EQ(t.app.status_message, "file changed since it was shown");
    EXPECT_EQ(testing::trimmed(testing::run_in(t.repo.path(), "tail -n 1 big.log").output), "NEW");
}

TEST(ControllerRepo, SecondClickForAnotherFileIsRefused) {
    RepoApp t;
    t.repo.write("a.txt", "a\n");
    t.repo.write("b.txt", "b\n");
    t.repo.git("add a.txt b.txt");
    t.repo.git("commit -qm first");
    t.repo.write("a.txt", "a changed\n");
    t.repo.write("b.txt", "b changed\n");
    t.load();

    t.press(testing::discard_file_button);  // armed for a.txt
    ASSERT_EQ(t.app.pending_confirmation.path, "a.txt");
    t.app.selected_index = 1;  // the selection moved to b.txt without cancelling
    record_frame(t.app);
    t.press(testing::discard_file_button);
    EXPECT_EQ(status_of(t.repo), " M a.txt\n M b.txt\n");
    EXPECT_EQ(t.app.pending_confirmation.path, "b.txt");  // this press only armed it for b.txt

    // A selection through the list cancels outright.
    t.press(testing::change_row(ChangeArea::Unstaged, 0));
    EXPECT_TRUE(t.app.pending_confirmation.is_none());
}

std::string numbered_lines(int count, int changed_a, int changed_b) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += (i == changed_a || i == changed_b ? "changed " : "line ") + std::to_string(i) + "\n";
    return text;
}

TEST(ControllerRepo, HunkButtons) {
    RepoApp t;
    t.repo.commit_file("f.txt", numbered_lines(40, 0, 0), "first");
    t.repo.write("f.txt", numbered_lines(40, 2, 38));
    t.load();
    ASSERT_EQ(t.app.painted.hunk_zones.size(), 4u);

    // Discard on hunk 0, then on hunk 1, then on hunk 1 again: only hunk 1 goes.
    t.press(testing::hunk_button(0, HunkAction::Discard));
    t.press(testing::hunk_button(1, HunkAction::Discard));
    EXPECT_EQ(t.repo.read("f.txt"), numbered_lines(40, 2, 38));
    t.press(testing::hunk_button(1, HunkAction::Discard));
    EXPECT_EQ(t.repo.read("f.txt"), numbered_lines(40, 2, 0));
    EXPECT_TRUE(t.app.pending_confirmation.is_none());

    // After a confirmed discard the next Discard press only arms again.
    t.press(testing::hunk_button(0, HunkAction::Discard));
    EXPECT_EQ(t.app.pending_confirmation.kind, ConfirmationKind::DiscardHunk);
    EXPECT_EQ(t.repo.read("f.txt"), numbered_lines(40, 2, 0));

    // Toggle stages the hunk and cancels the armed discard.
    t.press(testing::hunk_button(0, HunkAction::Toggle));
    EXPECT_TRUE(t.app.pending_confirmation.is_none());
    EXPECT_EQ(status_of(t.repo), "M  f.txt\n");
    EXPECT_EQ(t.repo.git("diff --cached --numstat"), "1\t1\tf.txt\n");
}

TEST(ControllerRepo, ArmedHunkDiscardIsRefusedWhenTheHunkChanged) {
    RepoApp t;
    t.repo.commit_file("f.txt", numbered_lines(40, 0, 0), "first");
    t.repo.write("f.txt", numbered_lines(40, 2, 38));
    t.load();
    t.press(testing::hunk_button(1, HunkAction::Discard));
    // The diff shown changes under the armed confirmation (as a reload would show it).
    t.repo.write("f.txt", numbered_lines(40, 2, 37));
    t.app.diff_map = load_repository_snapshot(t.repo.path())->diff_map;
    record_frame(t.app);
    t.press(testing::hunk_button(1, HunkAction::Discard));
    EXPECT_EQ(t.repo.read("f.txt"), numbered_lines(40, 2, 37));
    EXPECT_EQ(t.app.pending_confirmation.kind, ConfirmationKind::DiscardHunk);  // armed again, for what is shown now
}

TEST(ControllerRepo, ArmedHunkDiscardIsBoundToItsFile) {
    RepoApp t;
    t.repo.write("a.txt", numbered_lines(10, 0, 0));
    t.repo.write("b.txt", numbered_lines(10, 0, 0));
    t.repo.git("add a.txt b.txt");
    t.repo.git("commit -qm first");
    t.repo.write("a.txt", numbered_lines(10, 5, 0));  // the same hunk in both files
    t.repo.write("b.txt", numbered_lines(10, 5, 0));
    t.load();
    t.press(testing::hunk_button(0, HunkAction::Discard));  // armed for a.txt
    t.app.selected_index = 1;  // b.txt, without cancelling
    record_frame(t.app);
    t.press(testing::hunk_button(0, HunkAction::Discard));
    EXPECT_EQ(t.repo.read("a.txt"), numbered_lines(10, 5, 0));
    EXPECT_EQ(t.repo.read("b.txt"), numbered_lines(10, 5, 0));
    EXPECT_EQ(t.app.pending_confirmation.path, "b.txt");  // only armed again, for b.txt
    t.press(testing::hunk_button(0, HunkAction::Discard));
    EXPECT_EQ(t.repo.read("b.txt"), numbered_lines(10, 0, 0));
    EXPECT_EQ(t.repo.read("a.txt"), numbered_lines(10, 5, 0));
}

TEST(ControllerRepo, CommitFromTheInput) {
    RepoApp t;
    changed_and_new(t);
    t.press(testing::toggle_button(ChangeArea::Unstaged, 0));

    t.app.commit_input.set_text("   ");
    record_frame(t.app);
    t.press(testing::commit_button);
    EXPECT_EQ(commit_from_input(t.app), AppliedOutcome(false));
    EXPECT_EQ(t.repo.git("rev-list --count HEAD"), "1\n");

    t.app.commit_input.set_text("Change a\n\nWith a body.");
    t.app.history_selection = 3;
    record_frame(t.app);
    t.press(testing::commit_button);
    // Stored with its last line ended, as `git commit -m` stores it.
    EXPECT_EQ(t.repo.git("log -1 --format=%B"), "Change a\n\nWith a body.\n\n");
    EXPECT_EQ(t.app.screen, Screen::History);
    EXPECT_EQ(t.app.history_selection, 0u);
    EXPECT_TRUE(t.app.commit_input.text().empty());
    EXPECT_EQ(t.app.snapshot.history.size(), 2u);
    EXPECT_FALSE(t.app.status_message);
}

TEST(ControllerRepo, BranchesAndStashes) {
    RepoApp t;
    t.repo.commit_file("a.txt", "a\n", "first");
    t.repo.git("branch side");
    t.load();
    t.app.screen = Screen::Branches;

    t.app.branch_input.set_text("  topic  ");
    t.press(testing::branch_button);
    EXPECT_EQ(t.repo.git("rev-parse --abbrev-ref HEAD"), "topic\n");
    EXPECT_TRUE(t.app.branch_input.text().empty());
    EXPECT_FALSE(t.app.status_message);

    t.press(testing::branch_checkout(testing::branch_row_of(t.app, "side")));
    EXPECT_EQ(t.repo.git("rev-parse --abbrev-ref HEAD"), "side\n");
    t.press(testing::branch_delete(testing::branch_row_of(t.app, "topic")));
    EXPECT_EQ(t.repo.git("branch --format='%(refname:short)'"), "main\nside\n");

    // A refused delete shows its text and reloads nothing.
    t.repo.git("checkout -q -b unmerged");
    t.repo.commit_file("u.txt", "u\n", "only here");
    t.repo.git("checkout -q side");
    t.load();
    t.app.screen = Screen::Branches;
    const RepoSnapshot before = t.app.snapshot;
    t.press(testing::branch_delete(testing::branch_row_of(t.app, "unmerged")));
    EXPECT_EQ(t.app.status_message, "branch unmerged is not fully merged");
    EXPECT_EQ(t.app.snapshot, before);

    t.repo.write("a.txt", "stashed\n");
    t.repo.git("stash -q");
    t.load();
    t.app.screen = Screen::Branches;
    t.press(testing::stash_apply(0));
    EXPECT_EQ(t.repo.read("a.txt"), "stashed\n");
    EXPECT_FALSE(t.app.status_message);
    EXPECT_EQ(t.app.snapshot.unstaged.size(), 1u);
}

TEST(ControllerRepo, OpenRepositoryFromThePathInput) {
    const TempRepo repo;
    repo.commit_file("sub/a.txt", "a\n", "first");
    repo.write("sub/a.txt", "b\n");
    const TempDir nothing;

    TarvelApp app = empty_app_state();
    app.path_input.set_text("  " + nothing.path().string() + " ");
    EXPECT_EQ(testing::failure_of(open_repository_from_input(app)), "No git repository at " + nothing.path().string());
    EXPECT_TRUE(shows_no_repository(app.workspace));
    EXPECT_EQ(app.status_message, "No git repository at " + nothing.path().string());

    app.path_input.set_text(" " + (repo.path() / "sub").string() + "\t");
    app.history_selection = 7;
    app.history_scroll = app.detail_scroll = app.changes_scroll = app.diff_scroll = 9;
    app.pending_confirmation = PendingConfirmation::discard_file(ChangeArea::Unstaged, "sub/a.txt");
    app.screen = Screen::Branches;
    ASSERT_EQ(open_repository_from_input(app), ControlOutcome{});
    EXPECT_EQ(repository_root(app.workspace), repo.path());
    EXPECT_FALSE(shows_no_repository(app.workspace));
    EXPECT_FALSE(app.status_message);
    EXPECT_EQ(app.screen, Screen::Changes);
    EXPECT_EQ(app.selected_area, ChangeArea::Unstaged);
    EXPECT_EQ(app.history_selection, 0u);
    EXPECT_EQ(app.history_scroll + app.detail_scroll + app.changes_scroll + app.diff_scroll, 0);
    EXPECT_TRUE(app.pending_confirmation.is_none());
    EXPECT_EQ(app.snapshot.history.size(), 1u);
}

TEST(ControllerRepo, BusyGuardRefusesEveryRepositoryChange) {
    RepoApp t;
    changed_and_new(t);
    auto [sender, receiver] = outcome_channel();
    t.app.remote_job = RemoteJob{std::move(receiver), std::nullopt, std::nullopt, false};
    const std::string busy = vesk_i18n::I18nManager::lookup("git-remote-busy");

    t.press(testing::discard_file_button);
    t.press(testing::discard_file_button);  // refused: the confirmation stays armed
    EXPECT_EQ(t.app.pending_confirmation.kind, ConfirmationKind::DiscardFile);
    for (const Rect& control :
         {testing::toggle_button(ChangeArea::Unstaged, 0), testing::section_link(ChangeArea::Unstaged)}) {
        t.app.status_message.reset();
        t.press(control);
        EXPECT_EQ(t.app.status_message, busy);
    }
    EXPECT_EQ(t.app.commit_input.text(), "");
    EXPECT_EQ(testing::failure_of(stage_all(t.app)), busy);
    EXPECT_EQ(status_of(t.repo), " M a.txt\n?? c.txt\n");
    // Selection and screens keep working.
    t.press(testing::change_row(ChangeArea::Untracked, 0));
    EXPECT_EQ(t.app.selected_area, ChangeArea::Untracked);

    // Every other repository-changing operation is refused the same way and changes nothing.
    t.repo.git("branch side");
    t.repo.write("s.txt", "stash me\n");
    t.app.commit_input.set_text("message");
    t.app.branch_input.set_text("topic");
    t.app.path_input.set_text(t.repo.path_text());
    t.app.selected_area = ChangeArea::Unstaged;
    t.app.selected_index = 0;
    const std::string refs = t.repo.git("for-each-ref --format='%(refname) %(objectname)'");
    using Operation = std::function<ControlOutcome(TarvelApp&)>;
    const std::pair<const char*, Operation> operations[] = {
        {"unstage all", [](TarvelApp& app) { return unstage_all(app); }},
        {"discard file", [](TarvelApp& app) { return discard_selected_file(app, ChangeArea::Unstaged, 0); }},
        {"toggle hunk", [](TarvelApp& app) { return toggle_selected_hunk(app, 0); }},
        {"discard hunk", [](TarvelApp& app) { return discard_selected_hunk(app, 0); }},
        {"checkout", [](TarvelApp& app) { return run_branch_panel_target(app, BranchPanelTarget::Checkout{"side"}); }},
        {"delete", [](TarvelApp& app) { return run_branch_panel_target(app, BranchPanelTarget::Delete{"side"}); }},
        {"commit", [](TarvelApp& app) { return without_value(commit_from_input(app)); }},
        {"create branch", [](TarvelApp& app) { return without_value(create_branch_from_input(app)); }},
        {"open", [](TarvelApp& app) { return open_repository_from_input(app); }},
    };
    for (const auto& [name, operation] : operations) {
        t.app.status_message.reset();
        EXPECT_EQ(testing::failure_of(operation(t.app)), busy) << name;
        EXPECT_EQ(t.app.status_message, busy) << name;
    }
    EXPECT_EQ(status_of(t.repo), " M a.txt\n?? c.txt\n?? s.txt\n");
    EXPECT_EQ(t.repo.git("for-each-ref --format='%(refname) %(objectname)'"), refs);
    EXPECT_EQ(t.app.commit_input.text(), "message");
    EXPECT_EQ(t.app.branch_input.text(), "topic");

    // Once the outcome has arrived the job only waits for its poll: no longer busy.
    t.app.remote_job->outcome = RemoteOutcome{};
    EXPECT_FALSE(refuse_while_remote_busy(t.app));
    t.press(testing::toggle_button(ChangeArea::Untracked, 0));
    EXPECT_EQ(status_of(t.repo), " M a.txt\nA  c.txt\n?? s.txt\n");
}

}  // namespace
}  // namespace tarvel
