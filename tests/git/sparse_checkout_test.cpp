// Files a sparse checkout keeps out of the work tree are neither listed nor changed.
#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::TempRepo;
using testing::trimmed;

// in/ is checked out, out/ is not.
struct SparseCheckout : ::testing::Test {
    TempRepo repo;
    void SetUp() override {
        repo.write("out/o.txt", "outside the cone\n");
        repo.git("add out/o.txt");
        repo.commit_file("in/i.txt", "inside\n", "base");
        repo.git("sparse-checkout set in");
        ASSERT_FALSE(std::filesystem::exists(repo.path() / "out/o.txt"));
        repo.write("in/i.txt", "changed\n");
    }
    // `git ls-files -t` marks skip-worktree entries with "S".
    std::string sparse_bits() const { return repo.git("ls-files -t out"); }
};

TEST_F(SparseCheckout, IsNotListedAndSurvivesStageAllCommitAndReset) {
    auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->snapshot.unstaged.size(), 1u);
    EXPECT_EQ(loaded->snapshot.unstaged[0].path, "in/i.txt");
    EXPECT_TRUE(loaded->snapshot.staged.empty());
    EXPECT_FALSE(loaded->diff_map.contains(DiffKey{"out/o.txt", false}));

    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(sparse_bits(), "S out/o.txt\n");
    ASSERT_TRUE(commit_index(repo.path(), "edit inside").has_value());
    EXPECT_EQ(repo.git("ls-tree -r --name-only HEAD"), "in/i.txt\nout/o.txt\n");
    ASSERT_TRUE(reset_index(repo.path()).has_value());
    EXPECT_EQ(sparse_bits(), "S out/o.txt\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "out/o.txt"));
}

TEST_F(SparseCheckout, StashIsRefusedRatherThanBringingTheFilesBack) {
    const std::string index = index_bytes(repo);
    auto saved = save_stash(repo.path(), "m");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().outermost_text(), "git stash push");
    EXPECT_EQ(index_bytes(repo), index);
    EXPECT_EQ(repo.read("in/i.txt"), "changed\n");
    EXPECT_EQ(repo.git("stash list"), "");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "out/o.txt"));
    for (const std::string& path : {std::string("out/o.txt")}) {
        auto staged = stage_path(repo.path(), path);
        ASSERT_FALSE(staged.has_value());
        EXPECT_EQ(staged.error().outermost_text(), "out/o.txt is outside the sparse checkout");
    }
    EXPECT_EQ(sparse_bits(), "S out/o.txt\n");
}

// As git: a switch that changes, adds or removes paths outside the cone goes ahead; their index
// entries follow the branch with the bit kept, and nothing of them reaches the work tree.
TEST_F(SparseCheckout, ASwitchKeepsTheBitsAndKeepsOutThePathsItChangesOutsideTheCone) {
    repo.git("checkout -q -- in/i.txt");
    repo.git("sparse-checkout disable");
    repo.commit_file("out/gone.txt", "goes\n", "gone later");
    repo.git("checkout -q -b inside-only");
    repo.commit_file("in/i.txt", "inside, changed\n", "inside");
    repo.git("checkout -q -b outside-too main");
    repo.commit_file("out/o.txt", "outside, changed\n", "outside");
    repo.commit_file("out/deep/new.txt", "new outside\n", "new outside");
    repo.commit_file("in/new.txt", "new inside\n", "new inside");
    repo.git("rm -q out/gone.txt");
    repo.git("commit -qm gone");
    repo.git("checkout -q main");
    repo.git("sparse-checkout set in");
    ASSERT_EQ(sparse_bits(), "S out/gone.txt\nS out/o.txt\n");

    ASSERT_TRUE(checkout_branch(repo.path(), "inside-only").has_value());
    EXPECT_EQ(repo.read("in/i.txt"), "inside, changed\n");
    EXPECT_EQ(sparse_bits(), "S out/gone.txt\nS out/o.txt\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "out/o.txt"));

    testing::TempDir dir;
    ASSERT_EQ(testing::run_in(dir.path(), "cp -a '" + repo.path_text() + "' copy").status, 0);
    const auto copy = dir.path() / "copy";
    ASSERT_EQ(testing::run_in(copy, "git checkout -q outside-too").status, 0) << "git goes ahead";
    auto switched = checkout_branch(repo.path(), "outside-too");
    ASSERT_TRUE(switched.has_value()) << switched.error().chain_text();
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "outside-too");
    EXPECT_EQ(repo.git("ls-files -s -t"), testing::run_in(copy, "git ls-files -s -t").output);
    EXPECT_EQ(repo.git("status --porcelain -uall"), testing::run_in(copy, "git status --porcelain -uall").output);
    EXPECT_EQ(repo.read("in/new.txt"), "new inside\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "out")) << "nothing outside the cone is written";
}

}  // namespace
}  // namespace tarvel
