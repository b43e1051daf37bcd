#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"

#include "git/shell_quote.hpp"
#include "support/repo_checks.hpp"
#include "support/shallow_clone.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <malloc.h>

#include <fstream>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::status_of;
using testing::TempRepo;
using testing::trimmed;

std::string head_of(const TempRepo& repo) { return trimmed(repo.git("rev-parse HEAD")); }

// main: base -> on-main; side: base -> on-side, with different file contents and files.
struct TwoBranches : ::testing::Test {
    TempRepo repo;
    std::string base, on_main, on_side;
    void SetUp() override {
        base = repo.commit_file("shared.txt", "base\n", "base");
        repo.git("branch side");
        on_main = repo.commit_file("shared.txt", "main\n", "on main");
        repo.git("checkout -q side");
        repo.write("side-only.txt", "side\n");
        repo.git("add side-only.txt");
        on_side = repo.commit_file("shared.txt", "side\n", "on side");
        repo.git("checkout -q main");
    }
};

TEST_F(TwoBranches, CheckoutChangesTheWorkTreeAndTheIndex) {
    ASSERT_TRUE(checkout_branch(repo.path(), "side").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "side");
    EXPECT_EQ(repo.read("shared.txt"), "side\n");
    EXPECT_EQ(repo.read("side-only.txt"), "side\n");
    EXPECT_EQ(repo.git("show :shared.txt"), "side\n");
    EXPECT_EQ(status_of(repo), "");

    ASSERT_TRUE(checkout_branch(repo.path(), "main").has_value());
    EXPECT_EQ(repo.read("shared.txt"), "main\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "side-only.txt"));
    EXPECT_EQ(status_of(repo), "");
}

TEST_F(TwoBranches, CheckoutThatWouldOverwriteALocalChangeIsRefusedAndChangesNothing) {
    struct Case {
        std::string_view name;
        std::function<void()> local_change;
    };
    const Case cases[] = {
        {"unstaged edit", [&] { repo.write("shared.txt", "mine\n"); }},
        {"staged edit",
         [&] {
             repo.write("shared.txt", "mine\n");
             repo.git("add shared.txt");
         }},
        {"untracked file in the way", [&] { repo.write("side-only.txt", "mine\n"); }},
    };
    for (const auto& c : cases) {
        repo.git("reset -q --hard main");
        repo.git("clean -fdq");
        c.local_change();
        // git status may refresh the index file itself, so it runs before the bytes are taken.
        const std::string status_before = status_of(repo);
        const std::string index_before = index_bytes(repo);
        auto result = checkout_branch(repo.path(), "side");
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().outermost_text(), "checkout tree for side") << c.name;
        EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main") << c.name;
        EXPECT_EQ(index_bytes(repo), index_before) << c.name;
        EXPECT_EQ(status_of(repo), status_before) << c.name;
        EXPECT_EQ(repo.read(c.name == "untracked file in the way" ? "side-only.txt" : "shared.txt"), "mine\n")
            << c.name;
    }
}

TEST_F(TwoBranches, CheckoutOfOtherRevisionsDetachesHead) {
    repo.git("update-ref refs/remotes/origin/main " + on_main);
    repo.git("tag -a v1 -m release " + base);
    struct Case {
        std::string name;
        std::string commit;
    };
    for (const auto& [name, commit] :
         {Case{"origin/main", on_main}, {"v1", base}, {on_side.substr(0, 10), on_side}, {"side~1", base}}) {
        ASSERT_TRUE(checkout_branch(repo.path(), name).has_value()) << name;
        EXPECT_NE(repo.git_result("symbolic-ref -q HEAD").status, 0) << name << " leaves HEAD detached";
        EXPECT_EQ(head_of(repo), commit) << name;
        EXPECT_EQ(status_of(repo), "") << name;
    }
    const std::string index_before = index_bytes(repo);
    auto missing = checkout_branch(repo.path(), "no-such");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().outermost_text(), "no such branch no-such");
    EXPECT_EQ(index_bytes(repo), index_before);
}

// A reference name that is not UTF-8 is refused before any file or the index is touched.
TEST_F(TwoBranches, CheckoutOfANonUtf8BranchNameChangesNothing) {
    repo.git("update-ref \"refs/heads/caf$(printf '\\351')\" side");
    const std::string index_before = index_bytes(repo);
    auto result = checkout_branch(repo.path(), "caf\xe9");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain_text(), "branch ref name is not valid UTF-8");
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main");
    EXPECT_EQ(repo.read("shared.txt"), "main\n");
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "side-only.txt"));
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(status_of(repo), "");
}

// A tag with a branch's name must not turn a branch checkout into a detached HEAD at the tag.
TEST_F(TwoBranches, ALocalBranchWinsOverATagOfTheSameName) {
    repo.git("tag side " + base);
    repo.git("tag topic " + base);
    ASSERT_TRUE(checkout_branch(repo.path(), "side").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref HEAD")), "refs/heads/side");
    EXPECT_EQ(head_of(repo), on_side);
    ASSERT_TRUE(create_branch(repo.path(), "topic").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref HEAD")), "refs/heads/topic");
    EXPECT_EQ(head_of(repo), on_side);
    EXPECT_EQ(status_of(repo), "");
    // Without a local branch of that name the tag is what the text names.
    ASSERT_TRUE(checkout_branch(repo.path(), "tags/side").has_value());
    EXPECT_NE(repo.git_result("symbolic-ref -q HEAD").status, 0);
    EXPECT_EQ(head_of(repo), base);
}

TEST_F(TwoBranches, CreateBranchKeepsLocalChangesAndRefusesAnExistingName) {
    repo.write("shared.txt", "mine\n");
    ASSERT_TRUE(create_branch(repo.path(), "topic").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "topic");
    EXPECT_EQ(head_of(repo), on_main);
    EXPECT_EQ(status_of(repo), " M shared.txt\n");

    const std::string index_before = index_bytes(repo);
    auto existing = create_branch(repo.path(), "side");
    ASSERT_FALSE(existing.has_value());
    EXPECT_EQ(existing.error().outermost_text(), "create branch side");
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(repo.read("shared.txt"), "mine\n");
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "topic");
    EXPECT_EQ(trimmed(repo.git("rev-parse side")), on_side);
}

TEST(CreateBranch, AnUnbornBranchHasNoHeadToBranchFrom) {
    TempRepo repo;
    repo.write("a.txt", "a\n");
    auto result = create_branch(repo.path(), "topic");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "no HEAD to branch from");
    EXPECT_EQ(repo.git("branch --list"), "");
}

TEST(CreateBranch, ABareRepositoryIsRefusedAndItsHeadStays) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    TempRepo bare(true);
    bare.git("fetch -q " + single_quoted(repo.path_text()) + " main:main");
    auto result = create_branch(bare.path(), "fromb");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "repository has no work tree");
    EXPECT_EQ(trimmed(bare.git("symbolic-ref HEAD")), "refs/heads/main");
    EXPECT_EQ(bare.git("branch --list"), "* main\n");
}

TEST_F(TwoBranches, DeleteRefusesTheCheckedOutAndUnmergedBranches) {
    repo.git("branch merged " + base);
    repo.git("branch pushed " + on_side);
    repo.git("update-ref refs/remotes/origin/pushed " + on_side);
    repo.git("remote add origin /nonexistent/origin");
    repo.git("config branch.pushed.remote origin");
    repo.git("config branch.pushed.merge refs/heads/pushed");
    struct Case {
        std::string name;
        std::string refusal;
    };  // empty refusal: deleted
    for (const auto& [name, refusal] : {Case{"main", "cannot delete the checked-out branch main"},
                                        {"side", "branch side is not fully merged"},
                                        {"origin/pushed", "no such local branch origin/pushed"},
                                        {"merged", ""},
                                        {"pushed", ""}}) {
        const std::string branches_before = repo.git("branch --list");
        const std::string index_before = index_bytes(repo);
        auto result = delete_branch(repo.path(), name);
        if (refusal.empty()) {
            ASSERT_TRUE(result.has_value()) << name << ": " << result.error().chain_text();
            EXPECT_EQ(repo.git_result("rev-parse -q --verify refs/heads/" + name).status, 1) << name;
        } else {
            ASSERT_FALSE(result.has_value()) << name;
            EXPECT_EQ(result.error().outermost_text(), refusal);
            EXPECT_EQ(repo.git("branch --list"), branches_before) << name;
            EXPECT_EQ(index_bytes(repo), index_before) << name;
        }
    }
    EXPECT_EQ(repo.git("branch --list"), "* main\n  side\n");
}

// In a shallow clone the merged check stops at the cut, as git branch -d's does; libgit2's walk
// would fail on the missing parents and call every branch unmerged.
TEST(DeleteBranch, AShallowClonesMergedBranchGoesAsWithGit) {
    testing::ShallowOrigin origin;
    testing::TempDir folder;
    const auto clone = testing::shallow_clone(origin.served().string(), folder.path(), 2);
    ASSERT_EQ(testing::run_in(clone,
                              "git branch merged HEAD~ && git branch unmerged HEAD~ && git checkout -q unmerged"
                              " && echo u > u && git add u && git commit -qm u && git checkout -q main")
                  .status,
              0);
    const auto twin = testing::twin_of(clone, folder.path());
    for (const auto& [name, refusal] :
         {std::pair<std::string, std::string>{"merged", ""}, {"unmerged", "branch unmerged is not fully merged"}}) {
        auto result = delete_branch(clone, name);
        EXPECT_EQ(result ? "" : result.error().outermost_text(), refusal) << name;
        EXPECT_EQ(testing::run_in(twin, "git branch -d " + name + " 2>/dev/null").status == 0, refusal.empty()) << name;
        EXPECT_EQ(testing::run_in(clone, "git branch --list").output,
                  testing::run_in(twin, "git branch --list").output);
    }
}

// The unmerged check reads the upstream the way the snapshot does: libgit2's git_branch_upstream
// leaks about a megabyte per call with this many branches configured, at every delete press.
TEST(DeleteBranch, TheUpstreamCheckDoesNotGrowMemory) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    const std::string base = trimmed(repo.git("rev-parse HEAD"));
    std::string refs;
    std::string config = "[remote \"origin\"]\n\turl = /nowhere\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";
    for (int i = 0; i < 120; ++i) {
        refs += fmt::format("create refs/heads/b{0} {1}\ncreate refs/remotes/origin/b{0} {1}\n", i, base);
        config += fmt::format("[branch \"b{0}\"]\n\tremote = origin\n\tmerge = refs/heads/b{0}\n", i);
    }
    repo.write("refs.txt", refs);
    repo.git("update-ref --stdin < refs.txt");
    std::ofstream(repo.path() / ".git/config", std::ios::app) << config;
    repo.git("checkout -q -b unmerged");
    repo.commit_file("u.txt", "u\n", "only here");
    repo.git("checkout -q main");
    repo.git("config branch.unmerged.remote origin && git config branch.unmerged.merge refs/heads/b0");

    // Refused every time (its commit is on no upstream), so each call runs the whole check.
    const auto in_use = [] { return mallinfo2().uordblks; };
    ASSERT_FALSE(delete_branch(repo.path(), "unmerged").has_value());
    const std::size_t before = in_use();
    for (int i = 0; i < 10; ++i) {
        auto result = delete_branch(repo.path(), "unmerged");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().outermost_text(), "branch unmerged is not fully merged");
    }
    EXPECT_LT(in_use(), before + 1024 * 1024);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// The delete itself: its settings go as with `git branch -d` (compared on a copy), memory stays
// flat with many tracked branches configured (libgit2's branch delete leaks on each setting), and
// a branch checked out in a linked worktree is refused as git refuses it.
TEST(DeleteBranch, RemovesItsSettingsLikeGitWithoutGrowingMemory) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    std::string refs;
    std::string config = "[remote \"origin\"]\n\turl = /nowhere\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";
    for (int i = 0; i < 120; ++i) {
        refs += fmt::format("create refs/heads/t{0} HEAD\n", i);
        config += fmt::format("[branch \"t{0}\"]\n\tremote = origin\n\tmerge = refs/heads/t{0}\n", i);
    }
    config += "[branch \"T1\"]\n\tdescription = other case\n[branch \"t1.x\"]\n\tremote = origin\n";
    repo.write("refs.txt", refs);
    repo.git("update-ref --stdin < refs.txt");
    std::ofstream(repo.path() / ".git/config", std::ios::app) << config;
    testing::TempDir copy;
    testing::run_in(copy.path(), "cp -a " + single_quoted(repo.path_text() + "/.") + " .");

    ASSERT_TRUE(delete_branch(repo.path(), "t0"));
    const auto in_use = [] { return mallinfo2().uordblks; };
    const std::size_t before = in_use();
    for (int i = 1; i < 21; ++i) ASSERT_TRUE(delete_branch(repo.path(), fmt::format("t{}", i)));
    EXPECT_LT(in_use(), before + 1024 * 1024);
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(testing::run_in(copy.path(), fmt::format("git branch -q -d t{}", i)).status, 0);
    EXPECT_EQ(repo.git("config --local --list"), testing::run_in(copy.path(), "git config --local --list").output);
    EXPECT_EQ(repo.git("for-each-ref"), testing::run_in(copy.path(), "git for-each-ref").output);

    testing::TempDir elsewhere;
    repo.git("worktree add -q " + single_quoted((elsewhere.path() / "wt").string()) + " t30");
    auto result = delete_branch(repo.path(), "t30");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "branch t30 is checked out in another worktree");
    EXPECT_EQ(repo.git_result("rev-parse -q --verify refs/heads/t30").status, 0);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A branch that adds a submodule: the index takes its gitlink and an empty folder stands for it,
// as with `git checkout` (compared on a copy); switching back takes both away again.
TEST(CheckoutSubmodules, TheIndexFollowsTheTargetLikeGit) {
    testing::TempDir dir;
    TempRepo sub;
    sub.commit_file("s.txt", "s\n", "sub");
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("checkout -q -b with-sub");
    repo.git("-c protocol.file.allow=always submodule -q add " + single_quoted(sub.path_text()) + " sub");
    repo.git("commit -q -m sub");
    repo.git("checkout -q main");
    std::filesystem::remove_all(repo.path() / "sub");
    std::filesystem::remove_all(repo.path() / ".git/modules");
    ASSERT_EQ(status_of(repo), "");
    const auto copy = dir.path() / "copy";
    testing::run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy");
    const auto git_copy = [&](const std::string& args) { return testing::run_in(copy, "git " + args).output; };

    for (const std::string target : {"with-sub", "main"}) {
        ASSERT_TRUE(checkout_branch(repo.path(), target)) << target;
        git_copy("checkout -q " + target);
        EXPECT_EQ(repo.git("ls-files -s"), git_copy("ls-files -s")) << target;
        EXPECT_EQ(status_of(repo), git_copy("status --porcelain -uall")) << target;
        EXPECT_EQ(status_of(repo), "") << target;
        EXPECT_EQ(std::filesystem::exists(repo.path() / "sub"), std::filesystem::exists(copy / "sub")) << target;
    }
    // The next commit keeps the submodule.
    ASSERT_TRUE(checkout_branch(repo.path(), "with-sub"));
    repo.write("b.txt", "b\n");
    repo.git("add b.txt");
    ASSERT_TRUE(commit_index(repo.path(), "b"));
    EXPECT_EQ(repo.git("ls-tree --name-only HEAD"), ".gitmodules\na.txt\nb.txt\nsub\n");
}

}  // namespace
}  // namespace tarvel
