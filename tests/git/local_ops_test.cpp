/*
 * Exercises the local index and work-tree operations on real temporary repositories and checks
 * every outcome through git's own commands rather than through the library. The tests cover
 * opening a repository from a subfolder or outside any repository, and staging and unstaging
 * single paths. Those paths include symlinks, pattern characters, files replaced by folders,
 * conflicts and unborn branches. Further tests cover staging and resetting everything, and
 * committing, including its refusals. The last two tests hold the index lock or corrupt the index
 * file, then check that each operation fails with the expected text and leaves the index bytes as
 * they were.
 */
#include "git/local_ops.hpp"

#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/repository_access.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::IndexLock;
using testing::staged_names;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

TEST(OpenRepository, FindsTheRepositoryAboveAndNamesThePathWhenThereIsNone) {
    TempRepo repo;
    repo.write("sub/dir/file.txt", "x\n");
    auto opened = open_repository(repo.path() / "sub/dir");
    ASSERT_TRUE(opened.has_value());
    // Opened from two folders below the root, the repository still reports its work-tree root,
    // with a trailing slash.
    EXPECT_EQ(work_tree_root(opened->get()), repo.path().string() + "/");

    TempDir plain;
    auto missing = open_repository(plain.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().outermost_text(), "no git repository at or above " + plain.path().string());
    // The error's cause holds the LibraryError alternative of its variant.
    EXPECT_TRUE(std::holds_alternative<LibraryError>(missing.error().cause()));
    // An operation given a folder outside any repository reports the same outermost text as
    // opening one.
    auto staged = stage_path(plain.path(), "a");
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().outermost_text(), "no git repository at or above " + plain.path().string());
}

TEST(OpenRepository, EveryOperationOutsideARepositoryNamesThePath) {
    TempDir plain;
    const auto at = plain.path();
    // Drops the success value of operations that return one and keeps only the error, so every
    // entry shares one function type.
    const auto done = [](auto result) -> std::expected<void, ErrorChain> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    // Hunk calls get an empty HunkIdentity and apply_stash gets index 0. The test expects each
    // call to fail with the no-repository text whatever these arguments are.
    const std::function<std::expected<void, ErrorChain>()> operations[] = {
        [&] { return stage_path(at, "a"); },
        [&] { return unstage_path(at, "a"); },
        [&] { return stage_all_paths(at); },
        [&] { return reset_index(at); },
        [&] { return done(commit_index(at, "message")); },
        [&] { return stage_hunk(at, "a", 0, {}); },
        [&] { return unstage_hunk(at, "a", 0, {}); },
        [&] { return discard_hunk_in_worktree(at, "a", 0, {}); },
        [&] { return discard_path(at, "a"); },
        [&] { return create_branch(at, "topic"); },
        [&] { return checkout_branch(at, "main"); },
        [&] { return delete_branch(at, "main"); },
        [&] { return done(save_stash(at, "")); },
        [&] { return apply_stash(at, 0); },
    };
    // The index i in each failure message names which operation broke.
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        auto result = operations[i]();
        ASSERT_FALSE(result.has_value()) << i;
        EXPECT_EQ(result.error().outermost_text(), "no git repository at or above " + at.string()) << i;
    }
}

TEST(StagePath, StagesModifiedNewAndDeletedFilesOneAtATime) {
    TempRepo repo;
    repo.commit_file("keep.txt", "keep\n", "base");
    repo.commit_file("gone.txt", "gone\n", "more");
    repo.write("keep.txt", "changed\n");
    repo.write("new.txt", "new\n");
    std::filesystem::remove(repo.path() / "gone.txt");

    struct Case {
        std::string path;
        std::string staged_line;
    };
    std::string expected;
    for (const auto& [path, line] :
         {Case{"keep.txt", "M\tkeep.txt\n"}, {"new.txt", "A\tnew.txt\n"}, {"gone.txt", "D\tgone.txt\n"}}) {
        // Each path is checked for its own line in staged_names right after staging it, before the
        // next path is staged.
        ASSERT_TRUE(stage_path(repo.path(), path).has_value()) << path;
        EXPECT_NE(staged_names(repo).find(line), std::string::npos) << path;
    }
    // The final list is ordered by path: D gone, M keep, A new. The empty `diff --name-only` shows
    // nothing left unstaged.
    EXPECT_EQ(staged_names(repo), "D\tgone.txt\nM\tkeep.txt\nA\tnew.txt\n");
    EXPECT_EQ(repo.git("diff --name-only"), "");
}

TEST(StagePath, StagesASymbolicLinkAsTheLinkEvenWhenItsTargetIsMissing) {
    TempRepo repo;
    repo.write("target.txt", "t\n");
    std::filesystem::create_symlink("target.txt", repo.path() / "link");
    repo.git("add -A");
    repo.git("commit -q -m base");
    // The committed link is replaced by one whose target is missing, and a second, dangling link
    // is new. Staging must record each link's text rather than follow it.
    std::filesystem::remove(repo.path() / "link");
    std::filesystem::create_symlink("missing.txt", repo.path() / "link");
    std::filesystem::create_symlink("nowhere", repo.path() / "dangling");

    ASSERT_TRUE(stage_path(repo.path(), "link").has_value());
    ASSERT_TRUE(stage_path(repo.path(), "dangling").has_value());
    EXPECT_EQ(staged_names(repo), "A\tdangling\nM\tlink\n");
    // cat-file prints the staged blob, which must be the link's target text "missing.txt". Mode
    // 120000 on the next line is git's symbolic-link mode.
    EXPECT_EQ(repo.git("cat-file -p :link"), "missing.txt");
    EXPECT_EQ(repo.git("ls-files -s link").substr(0, 6), "120000");
}

// Compared with `git add <path>` in a copy of the repository.
TEST(StagePath, AFileReplacedByADirectoryIsStagedAsGitAddStagesIt) {
    TempRepo repo;
    repo.commit_file(".gitignore", "*.log\n", "ignore");
    repo.commit_file("willdir", "d\n", "file");
    // The names w* and a[1] would match the neighbours wx and a1 if read as patterns. Only the
    // literal paths may be staged.
    repo.commit_file("w*", "star\n", "pattern");
    repo.commit_file("a[1]", "brackets\n", "pattern");
    repo.commit_file("emptied", "e\n", "more");
    for (const char* file : {"willdir", "w*", "a[1]", "emptied"}) std::filesystem::remove(repo.path() / file);
    repo.write("willdir/inner.txt", "inner\n");
    repo.write("willdir/deep/more.txt", "more\n");
    repo.write("willdir/noise.log", "ignored\n");
    repo.write("w*/in.txt", "in\n");
    repo.write("wx/untouched.txt", "not named\n");
    repo.write("a[1]/b.txt", "b\n");
    repo.write("a1/untouched.txt", "not named\n");
    std::filesystem::create_directory(repo.path() / "emptied");
    TempRepo nested;
    nested.commit_file("n.txt", "n\n", "nested");
    // The nested repository moves inside willdir. Recreating its old folder lets the fixture
    // remove it as usual.
    std::filesystem::rename(nested.path(), repo.path() / "willdir/nested");
    std::filesystem::create_directories(nested.path());  // the fixture removes its own folder

    TempDir copy;
    // The copy is taken after every change and before any staging, so both sides stage from the
    // same state.
    testing::run_in(copy.path(), "cp -a " + single_quoted(repo.path_text()) + " repo");
    for (const char* path : {"willdir", "w*", "a[1]", "emptied"}) {
        ASSERT_TRUE(stage_path(repo.path(), path).has_value()) << path;
        // The :(literal) pathspec makes git take w* and a[1] as plain names, and git's error
        // output is discarded.
        testing::run_in(copy.path() / "repo", "git add -- " + single_quoted(std::string(":(literal)") + path) + " 2>/dev/null");
    }
    // git adds the nested repository as an embedded one; the index keeps it out.
    testing::run_in(copy.path() / "repo", "git update-index --force-remove willdir/nested");
    const std::string git_index = testing::run_in(copy.path() / "repo", "git ls-files -s").output;
    EXPECT_EQ(repo.git("ls-files -s"), git_index);
    // Nothing from wx or a1 in git's index confirms that the names were matched literally.
    EXPECT_EQ(git_index.find("untouched"), std::string::npos);
    // Each replaced file is a deletion and the files under its new folder are additions. noise.log
    // stays out through .gitignore. emptied is only a deletion, since an empty folder adds no
    // entry.
    EXPECT_EQ(staged_names(repo), "D\ta[1]\nA\ta[1]/b.txt\nD\temptied\nD\tw*\nA\tw*/in.txt\nD\twilldir\nA\twilldir/deep/more.txt\n"
                                  "A\twilldir/inner.txt\n");
}

TEST(UnstagePath, ResetsExactlyThePathEvenWithPatternCharacters) {
    TempRepo repo;
    // As patterns, a*b, a?c and [x] would match axb, abc and x.
    for (const char* name : {"a*b", "axb", "a?c", "abc", "[x]", "x"}) repo.write(name, "one\n");
    repo.git("add -A");
    repo.git("commit -q -m base");
    for (const char* name : {"a*b", "axb", "a?c", "abc", "[x]", "x"}) repo.write(name, "two\n");
    repo.git("add -A");

    // Only the three named paths leave the index. The other three stay staged, and the named ones
    // show up as work-tree changes.
    for (const char* name : {"a*b", "a?c", "[x]"}) ASSERT_TRUE(unstage_path(repo.path(), name).has_value()) << name;
    EXPECT_EQ(staged_names(repo), "M\tabc\nM\taxb\nM\tx\n");
    EXPECT_EQ(repo.git("diff --name-only"), "[x]\na*b\na?c\n");
}

TEST(UnstagePath, TakesBackNewDeletedAndConflictedPaths) {
    TempRepo repo;
    repo.commit_file("old.txt", "old\n", "base");
    repo.git("rm -q old.txt");
    repo.write("new.txt", "new\n");
    repo.git("add new.txt");

    ASSERT_TRUE(unstage_path(repo.path(), "new.txt").has_value());
    ASSERT_TRUE(unstage_path(repo.path(), "old.txt").has_value());
    EXPECT_EQ(staged_names(repo), "");
    // new.txt is untracked again and old.txt's deletion remains only in the work tree.
    EXPECT_EQ(status_of(repo), " D old.txt\n?? new.txt\n");
    // Unstaging a path found neither in HEAD nor in the index succeeds without change.
    ASSERT_TRUE(unstage_path(repo.path(), "never-there").has_value());

    // A conflicted path gets HEAD's version back and its conflict stages go.
    repo.git("checkout -q -- old.txt");
    EXPECT_TRUE(repo.merge_conflict("old.txt"));
    ASSERT_TRUE(unstage_path(repo.path(), "old.txt").has_value());
    // The expected line is HEAD's mode and a space (the first 7 characters of ls-tree), then
    // HEAD's blob id and stage 0. That is a single resolved entry.
    EXPECT_EQ(repo.git("ls-files -s old.txt"), repo.git("ls-tree HEAD old.txt").substr(0, 7) +
                                                   trimmed(repo.git("rev-parse HEAD:old.txt")) + " 0\told.txt\n");
}

// With no HEAD there is no committed version to restore, so unstaging removes the entry. A path
// absent from the index is not an error.
TEST(UnstagePath, OnAnUnbornBranchRemovesThePathFromTheIndex) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.git("add -A");
    ASSERT_TRUE(unstage_path(repo.path(), "a.txt").has_value());
    EXPECT_EQ(repo.git("ls-files"), "b.txt\n");
    ASSERT_TRUE(unstage_path(repo.path(), "not-in-index").has_value());
    EXPECT_EQ(repo.git("ls-files"), "b.txt\n");
}

TEST(StageAllAndReset, StageEverythingButIgnoredAndResetItAgain) {
    TempRepo repo;
    repo.commit_file(".gitignore", "*.log\n", "ignore");
    repo.commit_file("tracked.txt", "one\n", "base");
    repo.commit_file("doomed.txt", "doomed\n", "more");
    repo.write("tracked.txt", "two\n");
    std::filesystem::remove(repo.path() / "doomed.txt");
    repo.write("dir/new.txt", "new\n");
    repo.write("noise.log", "ignored\n");

    // The ignored noise.log is left out, while the deletion of doomed.txt is staged along with the
    // edit and the new file.
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(staged_names(repo), "A\tdir/new.txt\nD\tdoomed.txt\nM\ttracked.txt\n");
    EXPECT_EQ(status_of(repo), "A  dir/new.txt\nD  doomed.txt\nM  tracked.txt\n");

    // Resetting only empties the staged side; the work tree keeps tracked.txt as "two".
    ASSERT_TRUE(reset_index(repo.path()).has_value());
    EXPECT_EQ(staged_names(repo), "");
    EXPECT_EQ(status_of(repo), " D doomed.txt\n M tracked.txt\n?? dir/new.txt\n");
    EXPECT_EQ(repo.read("tracked.txt"), "two\n");
}

// As `git add -A`: an untracked nested repository goes in as a gitlink to its commit ("nested", never "nested/").
TEST(StageAllAndReset, AnUntrackedNestedRepositoryIsStagedAsAGitlink) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    TempRepo nested;
    nested.commit_file("inner.txt", "inner\n", "inner");
    std::filesystem::rename(nested.path(), repo.path() / "nested");
    std::filesystem::create_directories(nested.path());  // the fixture removes its own folder
    repo.write("a.txt", "changed\n");
    repo.write("new.txt", "new\n");
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    // The nested repository appears as one added entry, "nested", with no files from inside it.
    EXPECT_EQ(staged_names(repo), "M\ta.txt\nA\tnested\nA\tnew.txt\n");
    EXPECT_EQ(status_of(repo), "M  a.txt\nA  nested\nA  new.txt\n");
}

// The change lists cannot show a name that is not UTF-8; staging everything must not commit it unseen.
TEST(StageAllAndReset, PathsThatAreNotUtf8StayAsTheyAre) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.commit_file("ol\xe9.txt", "old\n", "latin-1 name");
    repo.commit_file("gone\xe9.txt", "gone\n", "latin-1 name");
    repo.write("a.txt", "changed\n");
    repo.write("ol\xe9.txt", "changed\n");
    std::filesystem::remove(repo.path() / "gone\xe9.txt");
    repo.write("caf\xe9.txt", "latin1\n");
    repo.write("d\xe9j\xe0/inner.txt", "inside\n");
    repo.write("\xe4\xbd\xa0\xe5\xa5\xbd.txt", "cjk\n");
    // Only a.txt and the UTF-8 name are staged. Each name that is not UTF-8 stays as it was,
    // whether a modified, deleted or new file or a new folder. core.quotepath=false makes git
    // print those bytes raw for comparison.
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(repo.git("-c core.quotepath=false status --porcelain -uall"),
              "M  a.txt\n D gone\xe9.txt\n M ol\xe9.txt\nA  \xe4\xbd\xa0\xe5\xa5\xbd.txt\n?? caf\xe9.txt\n"
              "?? d\xe9j\xe0/inner.txt\n");
}

TEST(StageAllAndReset, ResetOnAnUnbornBranchEmptiesTheIndex) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(repo.git("ls-files"), "a.txt\n");
    // On an unborn branch the reset empties the index while leaving the file itself in place.
    ASSERT_TRUE(reset_index(repo.path()).has_value());
    EXPECT_EQ(repo.git("ls-files"), "");
    EXPECT_EQ(repo.read("a.txt"), "a\n");
}

TEST(CommitIndex, FirstCommitHasNoParentAndKeepsTheMessageAsGiven) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    // The leading spaces and single line feed are kept as given. git log adds one more line feed
    // after %B.
    auto first = commit_index(repo.path(), "  first\n");
    ASSERT_TRUE(first.has_value()) << first.error().chain_text();
    // The returned id is HEAD's commit abbreviated to 7 characters.
    EXPECT_EQ(*first, trimmed(repo.git("rev-parse --short=7 main")));
    EXPECT_EQ(repo.git("cat-file -p HEAD").find("parent "), std::string::npos);
    EXPECT_EQ(repo.git("log -1 --format=%B"), "  first\n\n");

    repo.write("a.txt", "b\n");
    repo.git("add a.txt");
    auto second = commit_index(repo.path(), "second");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(trimmed(repo.git("rev-parse HEAD^")).substr(0, 7), *first);
    EXPECT_EQ(trimmed(repo.git("log -1 --format='%an <%ae>'")), "Test Author <author@example.com>");
    EXPECT_EQ(status_of(repo), "");
}

// A conflicted merge resolved and committed here keeps the merged branch as second parent and
// ends the merge, as `git commit` does; an unresolved one refuses to commit.
TEST(CommitIndex, ConcludesAMergeInProgress) {
    TempRepo repo;
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("checkout -q -b topic");
    const std::string topic = repo.commit_file("a.txt", "topic\n", "topic");
    repo.git("checkout -q main");
    const std::string main_tip = repo.commit_file("a.txt", "main\n", "main");
    // The conflicting merge makes git exit non-zero and leaves the merge in progress.
    EXPECT_NE(repo.git_result("merge -q topic").status, 0);

    // With the conflict unresolved the commit is refused and HEAD stays at main's tip.
    EXPECT_FALSE(commit_index(repo.path(), "merge").has_value());
    EXPECT_EQ(trimmed(repo.git("rev-parse HEAD")), main_tip);

    repo.write("a.txt", "both\n");
    ASSERT_TRUE(stage_path(repo.path(), "a.txt").has_value());
    auto merged = commit_index(repo.path(), "Merge topic");
    ASSERT_TRUE(merged.has_value()) << merged.error().chain_text();
    // %P lists the parents in order: main's tip first, then topic's commit.
    EXPECT_EQ(repo.git("log -1 --format=%P"), main_tip + " " + topic + "\n");
    // MERGE_HEAD no longer resolves, so the merge has ended.
    EXPECT_NE(repo.git_result("rev-parse -q --verify MERGE_HEAD").status, 0);
    EXPECT_EQ(status_of(repo), "");
}

// As `git commit -m`: a message left empty by its cleanup is refused with git's words, and nothing
// is written. (Characters other than git's four blanks are text to git.)
TEST(CommitIndex, RefusesABlankMessageAsGitDoes) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    const std::string before = index_bytes(repo);
    // The messages are: empty; git's four blanks (space, tab, CR, LF); and blank lines with
    // spaces.
    for (std::string_view message : {"", " \t\r\n", "\n\n  \n"}) {
        auto result = commit_index(repo.path(), message);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().outermost_text(), "Aborting commit due to empty commit message.");
    }
    // HEAD still does not resolve, so no commit was written on the unborn branch.
    EXPECT_NE(repo.git_result("rev-parse -q --verify HEAD").status, 0);
    EXPECT_EQ(index_bytes(repo), before);
    // git itself refuses the same three messages.
    for (std::string_view message : {"", " \t\r\n", "\n\n  \n"})
        EXPECT_NE(repo.git_result("commit -q -m " + single_quoted(message)).status, 0);
}

TEST(CommitIndex, WithoutAnIdentityWritesNothing) {
    TempRepo repo;
    // With user.name unset, the commit is refused even though user.email remains.
    repo.git("config --unset user.name");
    repo.write("a.txt", "a\n");
    repo.git("add a.txt");
    const std::string before = index_bytes(repo);
    auto result = commit_index(repo.path(), "message");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "no committer identity \u2014 set user.name and user.email");
    EXPECT_NE(repo.git_result("rev-parse -q --verify HEAD").status, 0);
    EXPECT_EQ(index_bytes(repo), before);
}

// Another git process holding the index lock: each operation fails with the library's own text
// (code Locked) and the index on disk stays as it was.
TEST(LockedIndex, EveryIndexOperationFailsAndLeavesTheIndexAlone) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "changed\n");
    repo.write("b.txt", "new\n");
    // Staging b.txt gives the unstage and reset cases something to change.
    repo.git("add b.txt");

    struct Case {
        std::string_view name;
        std::function<std::expected<void, ErrorChain>()> run;
        std::string_view outermost;  // empty: the library's own text
    };
    const auto at = repo.path();
    const Case cases[] = {
        {"stage", [&] { return stage_path(at, "a.txt"); }, ""},
        {"stage deletion", [&] { return stage_path(at, "no-such-file"); }, ""},
        {"unstage", [&] { return unstage_path(at, "b.txt"); }, "git reset HEAD -- b.txt"},
        {"stage all", [&] { return stage_all_paths(at); }, ""},
        {"reset", [&] { return reset_index(at); }, "git reset HEAD"},
    };
    // The bytes are read before the lock is taken; the lock then stays held for every case.
    const std::string before = index_bytes(repo);
    IndexLock lock(repo);
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result.has_value()) << c.name;
        const auto* cause = std::get_if<LibraryError>(&result.error().cause());
        ASSERT_NE(cause, nullptr) << c.name;
        EXPECT_EQ(cause->code, GIT_ELOCKED) << c.name;
        // The chain text carries the library's error code after the message.
        EXPECT_NE(result.error().chain_text().find("; code=Locked (-14)"), std::string::npos) << c.name;
        // An empty `outermost` means no wrapping text; the unstage and reset cases add the git
        // command that would do the same step.
        if (c.outermost.empty()) EXPECT_EQ(result.error().outermost_text(), result.error().cause_text()) << c.name;
        else EXPECT_EQ(result.error().outermost_text(), c.outermost) << c.name;
        EXPECT_EQ(index_bytes(repo), before) << c.name;
    }
}

// An index file that cannot be read: every operation refuses it in git's words, before any step,
// and the file stays as it was.
TEST(DamagedIndex, EachOperationReportsItAsItsStepsSay) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    TempRepo unborn;
    // Both index files are overwritten with text too short to be an index; the second repository
    // has no commit.
    for (const TempRepo* r : {&repo, &unborn}) r->write(".git/index", "not an index at all");

    struct Case {
        std::string_view name;
        std::function<std::expected<void, ErrorChain>()> run;
        const TempRepo& repo;
    };
    const Case cases[] = {
        {"unstage", [&] { return unstage_path(repo.path(), "a.txt"); }, repo},
        {"unstage unborn", [&] { return unstage_path(unborn.path(), "a.txt"); }, unborn},
        {"stage", [&] { return stage_path(repo.path(), "a.txt"); }, repo},
        {"stage all", [&] { return stage_all_paths(repo.path()); }, repo},
        {"reset", [&] { return reset_index(repo.path()); }, repo},
        {"reset unborn", [&] { return reset_index(unborn.path()); }, unborn},
        {"commit",
         [&]() -> std::expected<void, ErrorChain> {
             auto committed = commit_index(repo.path(), "m");
             if (!committed) return std::unexpected(committed.error());
             return {};
         },
         repo},
    };
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result.has_value()) << c.name;
        // The whole chain is exactly the library's message with the index path, with no wrapping
        // from the operation.
        EXPECT_EQ(result.error().chain_text(),
                  (c.repo.path() / ".git/index").string() + ": index file smaller than expected")
            << c.name;
    }
    // Neither corrupt index file was rewritten by any case.
    EXPECT_EQ(index_bytes(repo), "not an index at all");
    EXPECT_EQ(index_bytes(unborn), "not an index at all");
}

}  // namespace
}  // namespace tarvel
