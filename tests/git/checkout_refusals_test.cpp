// Branch switches that git refuses up front are refused before any file, the index or HEAD changes.
#include "git/branch_ops.hpp"

#include "git/shell_quote.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <git2.h>

#include <fmt/format.h>

#include <functional>
#include <set>
#include <sstream>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// What a refused switch must leave exactly as it was.
struct RepoState {
    std::string head, status, index, files;
    bool operator==(const RepoState&) const = default;
};

void PrintTo(const RepoState& state, std::ostream* out) { *out << state.head << "\n" << state.status << state.files; }

RepoState state_of(const TempRepo& repo) {
    // git status may refresh the index file itself, so it runs before the bytes are taken.
    std::string status = status_of(repo);
    return {trimmed(repo.git("rev-parse --symbolic-full-name HEAD")) + " " + trimmed(repo.git("rev-parse HEAD")),
            std::move(status), index_bytes(repo), repo.git("ls-files -s") + repo.read("a.txt") + repo.read("b.txt")};
}

// main and other differ in a.txt; b.txt is the same on both.
struct Branches : ::testing::Test {
    TempRepo repo;
    void SetUp() override {
        repo.write("b.txt", "b\n");
        repo.git("add b.txt");
        repo.commit_file("a.txt", "a\n", "base");
        repo.git("branch other");
        repo.git("checkout -q other");
        repo.commit_file("a.txt", "other\n", "other");
        repo.git("checkout -q main");
    }
};

TEST_F(Branches, StagedWorkOnAPathTheSwitchChangesIsRefusedLikeGit) {
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        // Staged, then the work tree put back to HEAD: status "MM".
        {"staged edit, work tree at HEAD",
         [&] {
             repo.write("a.txt", "staged\n");
             repo.git("add a.txt");
             repo.write("a.txt", "a\n");
         }},
        // A new file staged and deleted from the work tree ("AD"), which the target has too.
        {"staged new file gone from the work tree",
         [&] {
             repo.git("checkout -q other");
             repo.commit_file("c.txt", "theirs\n", "c on other");
             repo.git("checkout -q main");
             repo.write("c.txt", "mine\n");
             repo.git("add c.txt");
             std::filesystem::remove(repo.path() / "c.txt");
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        const std::string staged_before = repo.git("ls-files -s");
        ASSERT_NE(repo.git_result("checkout -q other").status, 0) << c.name << ": git itself refuses";
        const RepoState before = state_of(repo);
        auto result = checkout_branch(repo.path(), "other");
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().outermost_text(), "checkout tree for other") << c.name;
        EXPECT_NE(result.error().chain_text().find("would be overwritten"), std::string::npos) << c.name;
        EXPECT_EQ(state_of(repo), before) << c.name;
        EXPECT_EQ(repo.git("ls-files -s"), staged_before) << c.name;
        repo.git("reset -q --hard main");
    }
}

// Everything in the work tree (outside .git), each file with its content.
std::string tree_listing(const std::filesystem::path& root) {
    return run_in(root, "find . -path ./.git -prune -o -type f -print | sort | while read p; do "
                        "echo \"$p: $(cat \"$p\")\"; done")
        .output;
}

// The paths git names in its refusal: the tab-indented lines of its error text.
std::set<std::string> paths_git_names(const std::string& errors) {
    std::set<std::string> paths;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with('\t')) paths.insert(line.substr(1));
    return paths;
}

std::string many_files(int count) {
    std::string names;
    for (int i = 0; i < count; ++i) names += fmt::format("f{:02} ", i);
    return names;
}

// A switch over local changes names the files in git's words, as git does, and changes nothing.
// other changes a.txt, c.txt, d/x and f00..f22, deletes e.txt and adds n.txt, g and h/x.
TEST(CheckoutRefusal, NamesTheFilesInGitsWords) {
    constexpr std::string_view local = "Your local changes to the following files would be overwritten by checkout: ";
    constexpr std::string_view commit_advice = ". Please commit your changes or stash them before you switch branches.";
    struct Case {
        std::string_view name;
        std::string arrange;  // run in the repository on main
        std::set<std::string> paths;
        std::string cause;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += fmt::format("{}f{:02}", i ? ", " : "", i);
    const Case cases[] = {
        {"one modified file", "echo mine > a.txt", {"a.txt"}, fmt::format("{}a.txt{}", local, commit_advice)},
        {"several, staged and untracked among them",
         "echo mine > a.txt && echo mine > d/x && echo staged > c.txt && git add c.txt && echo mine > e.txt && "
         "mkdir g && echo mine > g/u && echo mine > h && echo mine > n.txt",
         {"a.txt", "c.txt", "d/x", "e.txt", "g", "h", "n.txt"},
         fmt::format("{}a.txt, c.txt, d/x, e.txt{} Updating the following directories would lose untracked files in "
                     "them: g. The following untracked working tree files would be overwritten by checkout: h, "
                     "n.txt. Please move or remove them before you switch branches.",
                     local, commit_advice)},
        {"more than twenty", "for f in " + many_files(23) + "; do echo mine > $f; done",
         [] {
             std::set<std::string> all;
             for (int i = 0; i < 23; ++i) all.insert(fmt::format("f{:02}", i));
             return all;
         }(),
         fmt::format("{}{} and 3 more{}", local, twenty, commit_advice)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        repo.git("commit -q --allow-empty -m root");
        ASSERT_EQ(run_in(repo.path(), "mkdir d && for f in a.txt c.txt d/x e.txt " + many_files(23) +
                                          "; do echo $f > $f; done && git add -A && git commit -q -m base")
                      .status,
                  0);
        ASSERT_EQ(run_in(repo.path(), "git checkout -q -b other && for f in a.txt c.txt d/x " + many_files(23) +
                                          "; do echo other > $f; done && git rm -q e.txt && mkdir h && "
                                          "echo other > n.txt && echo other > g && echo other > h/x && "
                                          "git add -A && git commit -q -m other && git checkout -q main")
                      .status,
                  0);
        ASSERT_EQ(run_in(repo.path(), c.arrange).status, 0);

        TempDir dir;
        ASSERT_EQ(run_in(dir.path(), "cp -a " + single_quoted(repo.path_text()) + " copy").status, 0);
        const auto git = run_in(dir.path() / "copy", "git checkout other 2>&1");
        ASSERT_NE(git.status, 0) << "git refuses";
        EXPECT_EQ(paths_git_names(git.output), c.paths) << git.output;

        const std::string listing = tree_listing(repo.path());
        const std::string status = status_of(repo);
        const std::string index = index_bytes(repo);
        auto result = checkout_branch(repo.path(), "other");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().outermost_text(), "checkout tree for other");
        EXPECT_EQ(result.error().cause_text(), c.cause);
        if (c.paths.size() <= 20) {
            for (const std::string& path : c.paths) EXPECT_NE(c.cause.find(path), std::string::npos) << path;
        }
        EXPECT_EQ(tree_listing(repo.path()), listing);
        EXPECT_EQ(status_of(repo), status);
        EXPECT_EQ(index_bytes(repo), index);
        EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main");
    }
}

TEST_F(Branches, StagedWorkOnAPathBothBranchesShareIsCarriedOver) {
    repo.write("b.txt", "staged\n");
    repo.git("add b.txt");
    ASSERT_TRUE(checkout_branch(repo.path(), "other").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "other");
    EXPECT_EQ(repo.git("show :b.txt"), "staged\n");
    EXPECT_EQ(repo.read("a.txt"), "other\n");
}

TEST_F(Branches, AnOperationInProgressRefusesTheSwitchWithItsWord) {
    struct Case {
        std::string_view file;  // what git leaves in the git directory
        std::string_view word;
    };
    const Case cases[] = {{"MERGE_HEAD", "merging"},
                          {"CHERRY_PICK_HEAD", "cherry-picking"},
                          {"REVERT_HEAD", "reverting"},
                          {"rebase-merge/interactive", "rebasing"}};
    const std::string other = trimmed(repo.git("rev-parse other"));
    for (const auto& c : cases) {
        repo.write(".git/" + std::string(c.file), other + "\n");
        const RepoState before = state_of(repo);
        auto result = checkout_branch(repo.path(), "other");
        ASSERT_FALSE(result.has_value()) << c.file;
        EXPECT_EQ(result.error().outermost_text(), "cannot switch branch while " + std::string(c.word));
        EXPECT_EQ(state_of(repo), before) << c.file;
        std::filesystem::remove_all(repo.path() / ".git" / std::filesystem::path(c.file).begin()->string());
    }
}

TEST_F(Branches, CreatingABranchDuringAMergeKeepsTheMergeGoingOnIt) {
    repo.git("checkout -q -b feature other");
    repo.commit_file("f.txt", "f\n", "feature");
    repo.git("checkout -q main");
    repo.commit_file("a.txt", "main\n", "main");
    ASSERT_NE(repo.git_result("merge -q other").status, 0);  // a.txt conflicts
    const std::string merge_head = repo.read(".git/MERGE_HEAD");
    ASSERT_TRUE(create_branch(repo.path(), "rescue").has_value());
    EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "rescue");
    EXPECT_EQ(repo.read(".git/MERGE_HEAD"), merge_head);
    EXPECT_NE(status_of(repo).find("UU a.txt"), std::string::npos);
}

TEST_F(Branches, ABranchCheckedOutInALinkedWorktreeIsRefusedUpFront) {
    testing::TempDir elsewhere;
    repo.git("worktree add -q " + single_quoted((elsewhere.path() / "wt").string()) + " other");
    const RepoState before = state_of(repo);
    auto result = checkout_branch(repo.path(), "other");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "branch other is checked out in another worktree");
    EXPECT_EQ(state_of(repo), before);
}

TEST_F(Branches, HeldLocksRefuseBeforeAnythingChanges) {
    struct Case {
        std::string_view lock;
        std::function<std::expected<void, ErrorChain>()> run;
    };
    const auto at = repo.path();
    const Case cases[] = {
        {"index.lock", [&] { return checkout_branch(at, "other"); }},
        {"HEAD.lock", [&] { return checkout_branch(at, "other"); }},
        {"HEAD.lock", [&] { return create_branch(at, "new"); }},
        // Another program mid-operation; a pending `git commit` would land on the new branch.
        {"index.lock", [&] { return create_branch(at, "new"); }},
    };
    for (const auto& c : cases) {
        const RepoState before = state_of(repo);
        const std::string refs_before = repo.git("for-each-ref");
        repo.write(".git/" + std::string(c.lock), "");
        auto result = c.run();
        std::filesystem::remove(repo.path() / ".git" / c.lock);
        ASSERT_FALSE(result.has_value()) << c.lock;
        const auto* cause = std::get_if<LibraryError>(&result.error().cause());
        ASSERT_NE(cause, nullptr) << c.lock;
        EXPECT_EQ(cause->code, GIT_ELOCKED) << c.lock;
        EXPECT_EQ(state_of(repo), before) << c.lock;
        EXPECT_EQ(repo.git("for-each-ref"), refs_before) << c.lock;
    }
}

// A failure after the files were switched (here the reflog cannot be written, so HEAD cannot move)
// puts the files back: the work tree, index and HEAD are as before.
TEST_F(Branches, ALateFailurePutsTheFilesBack) {
    repo.write("b.txt", "my edit\n");
    std::filesystem::remove(repo.path() / ".git/logs/HEAD");
    std::filesystem::create_directories(repo.path() / ".git/logs/HEAD");
    repo.write(".git/logs/HEAD/blocked", "");
    const RepoState before = state_of(repo);
    auto result = checkout_branch(repo.path(), "other");
    std::filesystem::remove_all(repo.path() / ".git/logs/HEAD");
    ASSERT_FALSE(result.has_value());
    // The files were rewritten twice, so only their stat data in the index may differ.
    const RepoState after = state_of(repo);
    EXPECT_EQ(after.head, before.head);
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(repo.read("a.txt"), "a\n");
}

TEST_F(Branches, ANameThatReadsAsRevisionSyntaxIsCheckedOutAsTheBranch) {
    for (const std::string name : {"@", "other@"}) {
        ASSERT_TRUE(create_branch(repo.path(), name).has_value()) << name;
        EXPECT_EQ(trimmed(repo.git("symbolic-ref HEAD")), "refs/heads/" + name);
        ASSERT_TRUE(checkout_branch(repo.path(), "other").has_value());
        ASSERT_TRUE(checkout_branch(repo.path(), name).has_value()) << name;
        EXPECT_EQ(trimmed(repo.git("symbolic-ref HEAD")), "refs/heads/" + name);
        EXPECT_EQ(repo.read("a.txt"), "a\n") << name;
    }
}

}  // namespace
}  // namespace tarvel
