// A merge, cherry-pick or revert in progress ends where git ends it: Unstage all and stash save end
// a merge as `git reset` and `git stash` do, and a commit ends a cherry-pick or revert.
#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// Which of the files that record an operation in progress stand in the git directory.
std::string state_files(const std::filesystem::path& dir) {
    return run_in(dir, "cd .git && ls -d MERGE_HEAD MERGE_MSG MERGE_MODE CHERRY_PICK_HEAD REVERT_HEAD 2>/dev/null")
        .output;
}

std::filesystem::path copy_into(const TempDir& into, const TempRepo& repo) {
    run_in(into.path(), "cp -a " + single_quoted(repo.path_text() + "/.") + " .");
    return into.path();
}

// A conflicted merge of `side`, which changes a.txt as main does and adds s.txt.
void conflicted_merge(const TempRepo& repo) {
    repo.commit_file("a.txt", "base\n", "base");
    repo.git("checkout -q -b side");
    repo.write("s.txt", "from side\n");
    repo.git("add s.txt");
    repo.commit_file("a.txt", "side\n", "side");
    repo.git("checkout -q main");
    repo.commit_file("a.txt", "main\n", "main");
    ASSERT_NE(repo.git_result("merge -q side").status, 0);
    ASSERT_EQ(state_files(repo.path()), "MERGE_HEAD\nMERGE_MODE\nMERGE_MSG\n");
}

TEST(OperationInProgress, UnstageAllAndStashSaveEndAMergeAsGitDoes) {
    struct Case {
        std::string_view name;
        std::function<void(const TempRepo&)> before;  // after the merge stopped, for both sides
        std::function<bool(const std::filesystem::path&)> run;
        std::string git;
    };
    const Case cases[] = {
        {"unstage all", [](const TempRepo&) {}, [](const auto& dir) { return reset_index(dir).has_value(); },
         "reset -q"},
        {"stash save",
         [](const TempRepo& r) {
             r.write("a.txt", "resolved\n");
             r.git("add a.txt");
         },
         [](const auto& dir) { return save_stash(dir, "m").has_value(); }, "stash -q"},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        conflicted_merge(repo);
        c.before(repo);
        TempDir copy;
        const auto git_side = copy_into(copy, repo);
        ASSERT_EQ(run_in(git_side, "git " + c.git).status, 0) << c.name;
        ASSERT_TRUE(c.run(repo.path())) << c.name;
        EXPECT_EQ(state_files(repo.path()), state_files(git_side)) << c.name;
        EXPECT_EQ(state_files(repo.path()), "") << c.name;
        EXPECT_EQ(status_of(repo), run_in(git_side, "git status --porcelain -uall").output) << c.name;

        // The next commit is no merge: side is still to be merged, s.txt with it.
        repo.write("k.txt", "k\n");
        ASSERT_TRUE(stage_path(repo.path(), "k.txt").has_value()) << c.name;
        ASSERT_TRUE(commit_index(repo.path(), "k").has_value()) << c.name;
        EXPECT_EQ(trimmed(repo.git("log -1 --format=%P")).size(), 40u) << c.name;
        EXPECT_NE(repo.git_result("merge-base --is-ancestor side HEAD").status, 0) << c.name;
    }
}

TEST(OperationInProgress, CommittingAResolvedCherryPickOrRevertEndsItAsGitCommitDoes) {
    struct Case {
        std::string_view name;
        std::string start;  // stops on a conflict in a.txt
        std::string_view head_file;
    };
    const Case cases[] = {
        {"cherry-pick", "cherry-pick side", "CHERRY_PICK_HEAD"},
        {"revert", "revert --no-edit HEAD~1", "REVERT_HEAD"},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.commit_file("a.txt", "base\n", "base");
        repo.git("checkout -q -b side");
        repo.git("commit -q --allow-empty -m empty");
        repo.write("a.txt", "side\n");
        repo.git("add a.txt");
        repo.git("commit -q --author='Picked <picked@example.com>' -m side");
        repo.git("checkout -q main");
        repo.commit_file("a.txt", "main\n", "main");
        repo.commit_file("a.txt", "main again\n", "main again");
        ASSERT_NE(repo.git_result(c.start).status, 0) << c.name;
        ASSERT_EQ(trimmed(repo.git("cat-file -t " + std::string(c.head_file))), "commit") << c.name;
        repo.write("a.txt", "resolved\n");
        repo.git("add a.txt");

        TempDir copy;
        const auto git_side = copy_into(copy, repo);
        ASSERT_EQ(run_in(git_side, "git commit -q -m resolved").status, 0) << c.name;
        ASSERT_TRUE(commit_index(repo.path(), "resolved").has_value()) << c.name;
        EXPECT_EQ(state_files(repo.path()), state_files(git_side)) << c.name;
        EXPECT_EQ(state_files(repo.path()), "") << c.name;
        // A cherry-pick keeps the picked commit's author; a revert is the committer's own.
        EXPECT_EQ(repo.git("log -1 --format=%an side"), "Picked\n");
        EXPECT_EQ(repo.git("log -1 --format='%an <%ae>'"), run_in(git_side, "git log -1 --format='%an <%ae>'").output)
            << c.name;
        EXPECT_TRUE(checkout_branch(repo.path(), "side").has_value()) << c.name;
    }
}

}  // namespace
}  // namespace tarvel
