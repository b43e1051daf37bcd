// Checkouts and stashes across type changes (a folder becomes a file, a file a link, and back) do
// what git does, compared on a copy; where git refuses up front (untracked files would be lost),
// nothing changes.
#include "git/branch_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// Everything in the work tree (outside .git): each path with its type and content or link target.
std::string tree_listing(const std::filesystem::path& root) {
    return run_in(root, "find . -path ./.git -prune -o -print | sort | while read p; do "
                        "if [ -L \"$p\" ]; then echo \"$p -> $(readlink \"$p\")\"; "
                        "elif [ -f \"$p\" ]; then echo \"$p: $(cat \"$p\")\"; else echo \"$p/\"; fi; done")
        .output;
}

// main has the folder d (d/x, d/y), the file f and the link l; shapes has a file d, a link f and a
// file l.
struct Shapes : ::testing::Test {
    TempRepo repo;
    TempDir dir;
    std::filesystem::path copy = dir.path() / "copy";
    void SetUp() override {
        repo.write("d/x", "x\n");
        repo.write("d/y", "y\n");
        repo.write("f", "f\n");
        std::filesystem::create_symlink("f", repo.path() / "l");
        repo.git("add -A");
        repo.git("commit -q -m base");
        repo.git("checkout -q -b shapes");
        repo.git("rm -rq d f l");
        repo.write("d", "now a file\n");
        std::filesystem::create_symlink("d", repo.path() / "f");
        repo.write("l", "now a file\n");
        repo.git("add -A");
        repo.git("commit -q -m shapes");
        repo.git("checkout -q main");
    }
    void make_copy() { run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy"); }
    std::string git_copy(const std::string& args) { return run_in(copy, "git " + args).output; }
    int git_copy_status(const std::string& args) { return run_in(copy, "git " + args + " 2>/dev/null").status; }
};

TEST_F(Shapes, CheckoutAcrossTypeChangesMatchesGit) {
    make_copy();
    for (const std::string target : {"shapes", "main", "shapes"}) {
        auto result = checkout_branch(repo.path(), target);
        ASSERT_TRUE(result) << target << ": " << result.error().chain_text();
        ASSERT_EQ(git_copy_status("checkout -q " + target), 0) << target;
        EXPECT_EQ(tree_listing(repo.path()), tree_listing(copy)) << target;
        EXPECT_EQ(repo.git("ls-files -s"), git_copy("ls-files -s")) << target;
        EXPECT_EQ(status_of(repo), "") << target;
    }
}

TEST_F(Shapes, UntrackedFilesInAFolderThatBecomesAFileRefuseBeforeAnythingChanges) {
    repo.write("d/u", "mine\n");
    make_copy();
    ASSERT_NE(git_copy_status("checkout -q shapes"), 0) << "git refuses";
    const std::string listing = tree_listing(repo.path());
    const std::string index = index_bytes(repo);
    auto result = checkout_branch(repo.path(), "shapes");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "checkout tree for shapes");
    EXPECT_EQ(result.error().cause_text(), "Updating the following directories would lose untracked files in them: d");
    EXPECT_EQ(tree_listing(repo.path()), listing);
    EXPECT_EQ(index_bytes(repo), index);
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main");
}

TEST_F(Shapes, AnEmptyFolderWhereTheTargetHasAFileGivesWay) {
    repo.git("rm -rq d");
    repo.git("commit -q -m 'no d'");
    std::filesystem::create_directories(repo.path() / "d");
    make_copy();
    ASSERT_EQ(git_copy_status("checkout -q shapes"), 0) << "git goes ahead";
    auto result = checkout_branch(repo.path(), "shapes");
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(tree_listing(repo.path()), tree_listing(copy));
}

TEST_F(Shapes, StashSaveWithAFolderReplacedByAStagedFileMatchesGit) {
    std::filesystem::remove_all(repo.path() / "d");
    repo.write("d", "replaced\n");
    repo.git("add -A d");
    make_copy();
    ASSERT_EQ(git_copy_status("stash -q"), 0);
    auto result = save_stash(repo.path(), "m");
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(tree_listing(repo.path()), tree_listing(copy));
    EXPECT_EQ(status_of(repo), git_copy("status --porcelain -uall"));
    EXPECT_EQ(repo.git("stash show -p --binary stash@{0}"), git_copy("stash show -p --binary stash@{0}"));
}

// git would delete the untracked file to put the folder back; its content is the user's own and
// in no stash, so the save is refused before anything is recorded.
TEST_F(Shapes, StashSaveRefusesWhereAnUntrackedFileStandsWhereAFolderComesBack) {
    std::filesystem::remove_all(repo.path() / "d");
    repo.write("d", "not in any stash\n");
    const std::string listing = tree_listing(repo.path());
    auto result = save_stash(repo.path(), "m");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "git stash push");
    EXPECT_EQ(result.error().cause_text(), "the untracked file d stands where d/x would go");
    EXPECT_EQ(tree_listing(repo.path()), listing);
    EXPECT_EQ(repo.git("stash list"), "");
}

}  // namespace
}  // namespace tarvel
