// Cases git goes ahead with and so must we: a checkout whose staged changes already equal the
// target (after `cherry-pick -n`), a path written "./a", a tracked link that becomes a folder,
// and attributes that come with the files they name (compared on a copy with git).
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/stash_ops.hpp"

#include "git/shell_quote.hpp"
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

TEST(GitGoesAhead, CheckoutAfterCherryPickNoCommitWhenTheIndexEqualsTheTarget) {
    TempRepo repo;
    repo.commit_file("a", "a\n", "base");
    repo.git("checkout -q -b other");
    repo.commit_file("a", "b\n", "other");
    repo.git("checkout -q main");
    repo.git("cherry-pick -n other");
    TempDir dir;
    run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
    ASSERT_EQ(run_in(dir.path() / "copy", "git checkout -q other").status, 0) << "git goes ahead";
    auto result = checkout_branch(repo.path(), "other");
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "other");
    EXPECT_EQ(status_of(repo), run_in(dir.path() / "copy", "git status --porcelain -uall").output);
    EXPECT_EQ(repo.git("ls-files -s"), run_in(dir.path() / "copy", "git ls-files -s").output);
}

TEST(GitGoesAhead, APathWithDotComponentsIsTheFileItNames) {
    struct Case {
        std::string_view name;
        std::string git_command;
        std::function<std::expected<void, ErrorChain>(const std::filesystem::path&)> ours;
    };
    const Case cases[] = {
        {"stage ./d/a", "add ./d/a", [](const auto& at) { return stage_path(at, "./d/a"); }},
        {"stage d/./a", "add d/./a", [](const auto& at) { return stage_path(at, "d/./a"); }},
        {"stage e/../d/a", "add e/../d/a", [](const auto& at) { return stage_path(at, "e/../d/a"); }},
        {"unstage ./d/s", "reset -q -- ./d/s", [](const auto& at) { return unstage_path(at, "./d/s"); }},
        {"discard ./d/a", "checkout -- ./d/a", [](const auto& at) { return discard_path(at, "./d/a"); }},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.commit_file("d/a", "a\n", "base");
        repo.commit_file("d/s", "s\n", "s");
        repo.write("d/a", "changed\n");
        repo.write("d/s", "staged\n");
        repo.git("add d/s");
        std::filesystem::create_directories(repo.path() / "e");
        TempDir dir;
        run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
        ASSERT_EQ(run_in(dir.path() / "copy", "git " + c.git_command).status, 0) << c.name;
        auto result = c.ours(repo.path());
        ASSERT_TRUE(result) << c.name << ": " << result.error().chain_text();
        EXPECT_EQ(status_of(repo), run_in(dir.path() / "copy", "git status --porcelain -uall").output) << c.name;
        EXPECT_EQ(repo.read("d/a"), run_in(dir.path() / "copy", "cat d/a").output) << c.name;
    }
    // Still refused: what leaves the work tree.
    TempRepo repo;
    repo.commit_file("a", "a\n", "base");
    for (const std::string path : {"../a", "d/../../a", "/etc/passwd"}) {
        auto result = stage_path(repo.path(), path);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().cause_text(), path + " is outside the work tree") << path;
    }
}

// The link goes and the folder comes in its place; nothing is written where the link pointed.
TEST(GitGoesAhead, CheckoutWhereATrackedLinkBecameAFolder) {
    TempRepo repo;
    repo.commit_file("lib/real/keep", "keep\n", "base");
    repo.git("checkout -q -b other");
    repo.write("lib/g/x", "x\n");
    repo.git("add lib/g/x");
    repo.git("commit -qm folder");
    repo.git("checkout -q main");
    std::filesystem::create_symlink("real", repo.path() / "lib/g");
    repo.git("add lib/g");
    repo.git("commit -qm link");
    TempDir dir;
    run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
    ASSERT_EQ(run_in(dir.path() / "copy", "git checkout -q other").status, 0) << "git goes ahead";
    auto result = checkout_branch(repo.path(), "other");
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_FALSE(std::filesystem::is_symlink(repo.path() / "lib/g"));
    EXPECT_EQ(repo.read("lib/g/x"), "x\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "lib/real/x")) << "written through the link";
    EXPECT_EQ(status_of(repo), run_in(dir.path() / "copy", "git status --porcelain -uall").output);
    EXPECT_EQ(repo.git("ls-files -s"), run_in(dir.path() / "copy", "git ls-files -s").output);
    // And back: the folder goes, the link returns.
    ASSERT_TRUE(checkout_branch(repo.path(), "main"));
    EXPECT_TRUE(std::filesystem::is_symlink(repo.path() / "lib/g"));
    EXPECT_EQ(status_of(repo), "");
}

// A branch that brings a .gitattributes with the files it names: they are written through the
// filter it names, as git reads the attributes of the tree being checked out.
TEST(GitGoesAhead, CheckoutWritesFilesThroughTheFiltersOfTheAttributesItBrings) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("config filter.upper.smudge 'tr a-z A-Z'");
    repo.git("config filter.upper.clean 'tr A-Z a-z'");
    repo.git("checkout -q -b other");
    repo.write(".gitattributes", "*.up filter=upper\n");
    repo.write("d/b.up", "bee\n");
    repo.git("add -A");
    repo.git("commit -qm filtered");
    repo.git("checkout -q main");
    TempDir dir;
    run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
    ASSERT_EQ(run_in(dir.path() / "copy", "git checkout -q other").status, 0);
    auto result = checkout_branch(repo.path(), "other");
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(repo.read("d/b.up"), run_in(dir.path() / "copy", "cat d/b.up").output);
    EXPECT_EQ(repo.read("d/b.up"), "BEE\n");
    EXPECT_EQ(status_of(repo), run_in(dir.path() / "copy", "git status --porcelain -uall").output);
}

// The same for a stash that holds the attributes with the files they name.
TEST(GitGoesAhead, StashApplyWritesFilesThroughTheFiltersOfTheAttributesItBrings) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("config filter.upper.smudge 'tr a-z A-Z'");
    repo.git("config filter.upper.clean 'tr A-Z a-z'");
    repo.write(".gitattributes", "*.up filter=upper\n");
    repo.write("d/b.up", "bee\n");
    repo.git("add -A");
    repo.git("stash -q");
    ASSERT_FALSE(std::filesystem::exists(repo.path() / "d/b.up"));
    TempDir dir;
    run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
    ASSERT_EQ(run_in(dir.path() / "copy", "git stash apply -q").status, 0);
    auto result = apply_stash(repo.path(), 0);
    ASSERT_TRUE(result) << result.error().chain_text();
    EXPECT_EQ(repo.read("d/b.up"), run_in(dir.path() / "copy", "cat d/b.up").output);
    EXPECT_EQ(repo.read("d/b.up"), "BEE\n");
}

}  // namespace
}  // namespace tarvel
