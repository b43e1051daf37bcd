// Files added with intent to add (`git add -N`) through every local operation, each compared with
// git's own command on a copy of the same repository.

#include "git/branch_ops.hpp"
#include "git/hunk_identity.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarvel {
namespace {

using testing::run_in;
using testing::TempDir;
using testing::TempRepo;

// What git says of a repository: HEAD's tree, the index entries, the status (whose "N..." marks an
// entry added with intent to add) and the bytes of every work-tree file.
std::string state_of(const std::filesystem::path& dir) {
    // Each command's output is prefixed with the command itself, so when the two states differ the
    // failure shows which of the four views disagrees.
    const auto out = [&](const std::string& command) {
        const testing::CommandResult result = run_in(dir, command);
        return command + ":\n" + result.output;
    };
    // The find pipeline skips .git and sorts paths byte-wise under the C locale, so both copies
    // list their files in one order before hashing. The status uses -uall, so untracked files
    // inside new folders appear one by one.
    return out("git rev-parse HEAD^{tree}") + out("git ls-files -s") + out("git status --porcelain=v2 -uall") +
           out("find . -path ./.git -prune -o -type f -print | LC_ALL=C sort | xargs md5sum");
}

// Loads a fresh snapshot and returns the identity of hunk number `hunk` in the staged or unstaged
// diff of `path`. Any miss gives a default HunkIdentity, so the hunk operation receives an empty
// identity instead of the test stopping here. A miss can be no repository, no diff under that key,
// or no such hunk.
HunkIdentity shown_hunk(const std::filesystem::path& at, const std::string& path, bool staged, std::uint64_t hunk) {
    auto loaded = load_repository_snapshot(at);
    if (!loaded) return {};
    const auto found = loaded->diff_map.find(DiffKey{path, staged});
    if (found == loaded->diff_map.end()) return {};
    return hunk_identity(found->second, hunk).value_or(HunkIdentity{});
}

// One row of the table. `setup` runs before the repository is copied. `operation` runs on the
// original and `git` on the copy. `refusal`, when set, is the cause text the operation must fail
// with.
struct ItaCase {
    const char* name;
    const char* setup;  // run after the base commit (a.txt, b.txt; branch "other" adds o.txt)
    std::function<std::expected<void, ErrorChain>(const std::filesystem::path&)> operation;
    const char* git;                      // git's own command for the same step
    std::optional<std::string> refusal;  // git's words when git refuses
};

TEST(IntentToAdd, EveryOperationLeavesWhatGitLeaves) {
    // commit_index yields a value on success; wrapping it with testing::without_value fits it to
    // the std::expected<void, ErrorChain> type that `operation` holds.
    const auto commit = [](const std::filesystem::path& at) { return testing::without_value(commit_index(at, "c")); };
    const ItaCase cases[] = {
        {"commit with only the entry", "echo n > n.txt && git add -N n.txt", commit, "git commit -q -m c",
         "no changes added to commit"},
        {"commit with another file staged", "echo n > n.txt && git add -N n.txt && echo m >> a.txt && git add a.txt",
         commit, "git commit -q -m c", std::nullopt},
        {"commit beside an untouched entry in a folder",
         "mkdir d && echo n > d/n.txt && git add -N d/n.txt && echo m >> b.txt && git add b.txt", commit,
         "git commit -q -m c", std::nullopt},
        {"stage the file", "echo n > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) { return stage_path(at, "n.txt"); }, "git add n.txt", std::nullopt},
        {"stage another file keeps the entry", "echo n > n.txt && git add -N n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) { return stage_path(at, "a.txt"); }, "git add a.txt", std::nullopt},
        {"stage the file gone from the work tree", "echo n > n.txt && git add -N n.txt && rm n.txt",
         [](const std::filesystem::path& at) { return stage_path(at, "n.txt"); }, "git add n.txt", std::nullopt},
        {"stage all", "echo n > n.txt && git add -N n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) { return stage_all_paths(at); }, "git add -A", std::nullopt},
        {"unstage the file", "echo n > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) { return unstage_path(at, "n.txt"); }, "git reset -q -- n.txt",
         std::nullopt},
        {"unstage another file keeps the entry", "echo n > n.txt && git add -N n.txt && echo m >> a.txt && git add a.txt",
         [](const std::filesystem::path& at) { return unstage_path(at, "a.txt"); }, "git reset -q -- a.txt",
         std::nullopt},
        {"unstage all", "echo n > n.txt && git add -N n.txt && echo m >> a.txt && git add a.txt",
         [](const std::filesystem::path& at) { return reset_index(at); }, "git reset -q", std::nullopt},
        {"discard the file", "echo n > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) { return discard_path(at, "n.txt"); }, "git checkout -- n.txt",
         std::nullopt},
        {"discard the file gone from the work tree", "echo n > n.txt && git add -N n.txt && rm n.txt",
         [](const std::filesystem::path& at) { return discard_path(at, "n.txt"); }, "git checkout -- n.txt",
         std::nullopt},
        {"discard another file keeps the entry", "echo n > n.txt && git add -N n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) { return discard_path(at, "a.txt"); }, "git checkout -- a.txt",
         std::nullopt},
        {"stage the hunk", "printf 'n\\nm\\n' > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) { return stage_hunk(at, "n.txt", 0, shown_hunk(at, "n.txt", false, 0)); },
         "echo y | git add -p n.txt", std::nullopt},
        {"discard the hunk", "printf 'n\\nm\\n' > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) {
             // Both the identity and the operation use hunk 0 of the unstaged side (staged false),
             // where the intent-to-add file's diff is looked up.
             return discard_hunk_in_worktree(at, "n.txt", 0, shown_hunk(at, "n.txt", false, 0));
         },
         "echo y | git checkout -q -p -- n.txt", std::nullopt},
        {"stash", "echo n > n.txt && git add -N n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) { return testing::without_value(save_stash(at, "s")); },
         "git stash push -q -m s", "Entry 'n.txt' not uptodate. Cannot merge."},
        {"stash with the entry gone from the work tree", "echo n > n.txt && git add -N n.txt && rm n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) { return testing::without_value(save_stash(at, "s")); },
         "git stash push -q -m s", std::nullopt},
        {"commit on an unborn branch with only the entry", "git checkout -q --orphan fresh && git rm -rq --cached . && "
         "echo n > n.txt && git add -N n.txt", commit, "git commit -q -m c", "no changes added to commit"},
        {"checkout another branch", "echo n > n.txt && git add -N n.txt",
         [](const std::filesystem::path& at) { return checkout_branch(at, "other"); }, "git checkout -q other",
         std::nullopt},
        {"stage all and commit", "echo n > n.txt && git add -N n.txt && echo m >> a.txt",
         [](const std::filesystem::path& at) {
             // A failure from stage_all_and_commit carries its ErrorChain in the `.error` member,
             // which is unwrapped here into the void-or-ErrorChain shape of the table.
             auto done = stage_all_and_commit(at, "c");
             if (!done) return std::expected<void, ErrorChain>(std::unexpected(done.error().error));
             return std::expected<void, ErrorChain>();
         },
         "git add -A && git commit -q -m c", std::nullopt},
    };
    // Every case gets a fresh repository: main holds a.txt and b.txt, and branch other adds o.txt.
    // The checkout back to main comes before setup, so setup always starts on main.
    for (const ItaCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempRepo ours;
        ours.commit_file("a.txt", "a\n", "a");
        ours.commit_file("b.txt", "b\n", "b");
        ours.git("checkout -q -b other");
        ours.commit_file("o.txt", "o\n", "o");
        ours.git("checkout -q main");
        // Setup runs before the copy, so both sides start with the same intent-to-add index entry
        // and work tree.
        ASSERT_EQ(run_in(ours.path(), c.setup).status, 0);
        TempDir theirs;
        // Copying "path/." with cp -a brings the contents, .git included, into theirs with modes
        // and times kept. single_quoted keeps the path one shell word.
        ASSERT_EQ(run_in(theirs.path(), "cp -a " + single_quoted(ours.path_text()) + "/. .").status, 0);

        const auto done = c.operation(ours.path());
        // 2>&1 folds git's error output into `output`, so git's refusal words appear in the
        // message printed by the next check.
        const testing::CommandResult git = run_in(theirs.path(), std::string(c.git) + " 2>&1");
        // The operation must succeed exactly when git's command exits 0.
        EXPECT_EQ(done.has_value(), git.status == 0) << git.output;
        // The refusal text is checked only when the operation failed; an unexpected success is
        // already reported by the line above.
        if (c.refusal && !done) {
            EXPECT_EQ(done.error().cause_text(), *c.refusal);
        }
        // The states are compared whether or not both sides refused, so a refusal must leave the
        // repository exactly as git's refusal leaves it.
        EXPECT_EQ(state_of(ours.path()), state_of(theirs.path()));
    }
}

}  // namespace
}  // namespace tarvel
