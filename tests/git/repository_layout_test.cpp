// A separate git directory, `core.worktree` and linked worktrees are opened with the work tree git
// uses: the lists, staging, commits, discards and checkouts act on that work tree and never on the
// git directory's own files.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"

#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::trimmed;

std::string git_in(const std::filesystem::path& dir, const std::string& args) {
    auto result = run_in(dir, "git " + args);
    EXPECT_EQ(result.status, 0) << "git " << args << " in " << dir;
    return result.output;
}

void write_file(const std::filesystem::path& file, std::string_view content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Layout {
    std::string_view name;
    // Makes the repository in `root` and returns its work tree, where `a` is committed on main.
    std::function<std::filesystem::path(const std::filesystem::path& root)> make;
};

void first_commit(const std::filesystem::path& work) {
    git_in(work, "config user.name 'Test Author'");
    git_in(work, "config user.email author@example.com");
    write_file(work / "a", "a\n");
    git_in(work, "add a");
    git_in(work, "commit -q -m a");
}

const Layout layouts[] = {
    {"separate git directory",
     [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "store");
         git_in(root, "init -q -b main --separate-git-dir=store/repo.git work");
         first_commit(root / "work");
         return root / "work";
     }},
    {"core.worktree",
     [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "tree");
         git_in(root, "init -q -b main meta");
         git_in(root / "meta", "config core.worktree " + single_quoted((root / "tree").string()));
         // git finds this layout from its git directory's parent, as run there.
         git_in(root / "meta", "config user.name 'Test Author'");
         git_in(root / "meta", "config user.email author@example.com");
         write_file(root / "tree" / "a", "a\n");
         git_in(root / "meta", "add a");
         git_in(root / "meta", "commit -q -m a");
         return root / "meta";
     }},
    {"linked worktree",
     [](const std::filesystem::path& root) {
         git_in(root, "init -q -b main main");
         first_commit(root / "main");
         git_in(root / "main", "branch -q side");
         git_in(root / "main", "worktree add -q ../linked side");
         return root / "linked";
     }},
};

// Where git itself sees the work tree from `opened`.
std::filesystem::path git_work_tree(const std::filesystem::path& opened) {
    return trimmed(git_in(opened, "rev-parse --show-toplevel"));
}

TEST(RepositoryLayouts, AreListedAsGitListsThem) {
    for (const Layout& layout : layouts) {
        TempDir dir;
        const auto opened = layout.make(dir.path());
        const auto work = git_work_tree(opened);
        write_file(work / "b", "b\n");
        auto loaded = load_repository_snapshot(opened);
        ASSERT_TRUE(loaded) << layout.name;
        EXPECT_EQ(loaded->snapshot.path, work.string() + "/") << layout.name;
        EXPECT_TRUE(loaded->snapshot.staged.empty()) << layout.name;
        EXPECT_TRUE(loaded->snapshot.unstaged.empty()) << layout.name;
        ASSERT_EQ(loaded->snapshot.untracked.size(), 1u) << layout.name;
        EXPECT_EQ(loaded->snapshot.untracked[0].path, "b") << layout.name;
        EXPECT_EQ(discover_repository_root(opened), work) << layout.name;
    }
}

TEST(RepositoryLayouts, StageAllAndCommitTakeTheWorkTreeOnly) {
    for (const Layout& layout : layouts) {
        TempDir dir;
        const auto opened = layout.make(dir.path());
        const auto work = git_work_tree(opened);
        write_file(work / "a", "changed\n");
        write_file(work / "b", "b\n");
        auto committed = stage_all_and_commit(opened, "both");
        ASSERT_TRUE(committed) << layout.name << ": " << committed.error().error.chain_text();
        EXPECT_EQ(git_in(opened, "ls-tree -r --name-only HEAD"), "a\nb\n") << layout.name;
        EXPECT_EQ(git_in(opened, "show HEAD:a"), "changed\n") << layout.name;
        EXPECT_EQ(git_in(opened, "status --porcelain -uall"), "") << layout.name;
    }
}

TEST(RepositoryLayouts, DiscardAndCheckoutActOnTheWorkTree) {
    for (const Layout& layout : layouts) {
        TempDir dir;
        const auto opened = layout.make(dir.path());
        const auto work = git_work_tree(opened);
        const std::string git_dir = trimmed(git_in(opened, "rev-parse --absolute-git-dir"));
        const std::string head_before = read_file(std::filesystem::path(git_dir) / "HEAD");
        write_file(work / "a", "changed\n");
        ASSERT_TRUE(discard_path(opened, "a")) << layout.name;
        EXPECT_EQ(read_file(work / "a"), "a\n") << layout.name;
        // A path in the git directory is nothing the work tree lists.
        (void)discard_path(opened, "HEAD");
        EXPECT_EQ(read_file(std::filesystem::path(git_dir) / "HEAD"), head_before) << layout.name;

        ASSERT_TRUE(create_branch(opened, "topic")) << layout.name;
        write_file(work / "t", "t\n");
        ASSERT_TRUE(stage_all_and_commit(opened, "t")) << layout.name;
        const std::string back = layout.name == "linked worktree" ? "side" : "main";
        auto switched = checkout_branch(opened, back);
        ASSERT_TRUE(switched) << layout.name << ": " << switched.error().chain_text();
        EXPECT_FALSE(std::filesystem::exists(work / "t")) << layout.name;
        EXPECT_EQ(git_in(opened, "status --porcelain -uall"), "") << layout.name;
        EXPECT_EQ(trimmed(git_in(opened, "symbolic-ref --short HEAD")), back) << layout.name;
    }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// git itself would stage its own files when the git directory lies inside the work tree; nothing
// under it is the user's to stage or discard.
TEST(RepositoryLayouts, AGitDirectoryInsideTheWorkTreeIsNeverStagedOrDiscarded) {
    TempDir dir;
    git_in(dir.path(), "init -q -b main --separate-git-dir=" + single_quoted((dir.path() / "store.git").string()) + " .");
    first_commit(dir.path());
    write_file(dir.path() / "b", "b\n");
    const std::string head = read_file(dir.path() / "store.git/HEAD");
    ASSERT_TRUE(stage_all_paths(dir.path()));
    EXPECT_EQ(git_in(dir.path(), "diff --cached --name-only"), "b\n");
    for (const std::string path : {"store.git/HEAD", "store.git/config", "./store.git/HEAD"}) {
        auto staged = stage_path(dir.path(), path);
        ASSERT_FALSE(staged.has_value()) << path;
        EXPECT_EQ(staged.error().outermost_text(), "store.git/" + path.substr(path.rfind('/') + 1) + " is in the git directory");
        auto discarded = discard_path(dir.path(), path);
        ASSERT_FALSE(discarded.has_value()) << path;
    }
    EXPECT_EQ(read_file(dir.path() / "store.git/HEAD"), head);
    EXPECT_EQ(git_in(dir.path(), "diff --cached --name-only"), "b\n");
}

}  // namespace
}  // namespace tarvel
