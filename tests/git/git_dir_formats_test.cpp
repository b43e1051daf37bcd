// Repositories this libgit2 cannot read (a sparse index, SHA-256 object names) get one
// clear refusal that names the format and how to leave it, and nothing changes; what a killed run
// left in the git directory is cleaned up by the next write, and a normal run leaves nothing.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/ended_process.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

namespace tarvel {
namespace {

using testing::ended_process;
using testing::index_bytes;
using testing::status_of;
using testing::TempRepo;
using testing::trimmed;
using testing::without_value;

using Outcome = std::expected<void, ErrorChain>;

// Every operation that opens the repository, on `at`.
std::vector<std::pair<std::string_view, std::function<Outcome()>>> operations(const std::filesystem::path& at) {
    // Each lambda captures the path by value, so the list can be run after the call returns.
    return {
        {"stage", [at] { return stage_path(at, "d/x"); }},
        {"stage all", [at] { return stage_all_paths(at); }},
        {"unstage", [at] { return unstage_path(at, "d/x"); }},
        {"unstage all", [at] { return reset_index(at); }},
        {"commit", [at] { return without_value(commit_index(at, "m")); }},
        {"stage and commit",
         [at]() -> Outcome {
             auto result = stage_all_and_commit(at, "m");
             // stage_all_and_commit's error wraps the ErrorChain in its error member.
             if (!result) return std::unexpected(std::move(result.error().error));
             return {};
         }},
        {"discard", [at] { return discard_path(at, "d/x"); }},
        {"create branch", [at] { return create_branch(at, "new"); }},
        {"checkout", [at] { return checkout_branch(at, "other"); }},
        {"delete branch", [at] { return delete_branch(at, "other"); }},
        {"stash save", [at] { return without_value(save_stash(at, "m")); }},
    };
}

// Names in the git directory that only a run of this program makes.
std::set<std::string> our_files(const std::filesystem::path& git_dir) {
    // Only the top level of the git directory is scanned; directory_iterator does not recurse.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(git_dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tarvel-") || name.starts_with("index.tarvel")) names.insert(name);
    }
    return names;
}

struct Format {
    std::string_view name;
    // make turns a readable repository into the format, and expected is the exact refusal text.
    std::function<void(const TempRepo&)> make;
    std::string expected;
};

TEST(UnreadableFormats, AreRefusedWithOneClearMessageAndNothingChanges) {
    // SHA-256 is tested apart from this table, since it needs a fresh init.
    const Format formats[] = {
        {"sparse index",
         [](const TempRepo& repo) { repo.git("sparse-checkout set --sparse-index d"); },
         "the index is a sparse index (extension sdir), which Tarvel cannot read; turn it off with "
         "\"git sparse-checkout reapply --no-sparse-index\""},
    };
    for (const Format& format : formats) {
        TempRepo repo;
        // Files in both d and e let a sparse checkout of d leave e outside it, and branch other
        // gives checkout and delete a target.
        repo.write("d/x", "x\n");
        repo.write("e/y", "y\n");
        repo.git("add .");
        repo.git("commit -q -m base");
        repo.git("branch other");
        format.make(repo);
        // The edit comes after the format change, so status must still see it.
        repo.write("d/x", "changed\n");
        const std::string status = status_of(repo);
        ASSERT_NE(status, "") << format.name << ": git sees the change";
        const std::string index = index_bytes(repo);
        const std::string refs = repo.git("for-each-ref") + repo.git("stash list");
        // Every operation must give the same refusal, and must leave the index, refs, stashes, the
        // edited file and the git directory unchanged.
        for (const auto& [name, run] : operations(repo.path())) {
            auto result = run();
            ASSERT_FALSE(result.has_value()) << format.name << ", " << name;
            EXPECT_EQ(result.error().outermost_text(), format.expected) << format.name << ", " << name;
            EXPECT_EQ(index_bytes(repo), index) << format.name << ", " << name;
            EXPECT_EQ(repo.git("for-each-ref") + repo.git("stash list"), refs) << format.name << ", " << name;
            EXPECT_EQ(repo.read("d/x"), "changed\n") << format.name << ", " << name;
            EXPECT_EQ(our_files(repo.path() / ".git"), std::set<std::string>{}) << format.name << ", " << name;
        }
        // unreadable_repository gives the same text without running any operation.
        EXPECT_EQ(unreadable_repository(repo.path()), format.expected) << format.name;
        // Once git turns it off, everything works.
        repo.git("sparse-checkout reapply --no-sparse-index");
        // The expected result converts to true only on success.
        EXPECT_TRUE(stage_path(repo.path(), "d/x")) << format.name;
    }
}

TEST(UnreadableFormats, ASha256RepositoryIsNamedAsSuch) {
    TempRepo repo;
    // The repository is initialised again in the same directory, this time with SHA-256 object
    // names.
    std::filesystem::remove_all(repo.path() / ".git");
    repo.git("init -q --object-format=sha256 -b main .");
    repo.write("a", "a\n");
    const std::string expected =
        "the repository uses SHA-256 object names (extensions.objectFormat), which Tarvel cannot read";
    auto result = stage_path(repo.path(), "a");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), expected);
    EXPECT_EQ(unreadable_repository(repo.path()), expected);
    // The format is also found when the path given is a subdirectory of the work tree.
    std::filesystem::create_directories(repo.path() / "inside");
    EXPECT_EQ(unreadable_repository(repo.path() / "inside"), expected);
    // a is still untracked, so nothing was staged.
    EXPECT_EQ(status_of(repo), "?? a\n");
}

TEST(GitDirLeftovers, AKilledRunsFilesGoBeforeTheNextWrite) {
    TempRepo repo;
    repo.commit_file("a", "a\n", "base");
    const auto git_dir = repo.path() / ".git";
    // Leftover names carrying this process id count as a run that has ended.
    const std::string dead = std::to_string(ended_process());
    repo.write(".git/index.tarvel", "half an index");
    repo.write(".git/index.tarvel.lock", "");
    repo.write(".git/tarvel-write-" + dead + "-Ab12Cd", "half a file");
    repo.write(".git/tarvel-checkout-" + dead + "-Xy34Zw/d/a", "a copy");
    // A name with no process id in it is cleared as well.
    repo.write(".git/tarvel-write-Qw12Er", "from an older run");
    // Another process that still runs may be writing its own.
    const std::string running = ".git/tarvel-write-1-Rt56Yu";
    repo.write(running, "in flight");
    repo.write("a", "changed\n");
    ASSERT_TRUE(stage_path(repo.path(), "a"));
    // Only the running process's file survives, and the staging still happened.
    EXPECT_EQ(our_files(git_dir), std::set<std::string>{"tarvel-write-1-Rt56Yu"});
    EXPECT_EQ(repo.git("diff --cached --name-only"), "a\n");
}

TEST(GitDirLeftovers, NormalRunsLeaveNothing) {
    // Branch other gets a different d/x, so checking it out has something to write.
    TempRepo repo;
    repo.commit_file("d/x", "x\n", "base");
    repo.git("branch other");
    repo.git("checkout -q other");
    repo.commit_file("d/x", "other\n", "other");
    repo.git("checkout -q main");
    const auto git_dir = repo.path() / ".git";
    for (const auto& [name, run] : operations(repo.path())) {
        // Each operation gets its own contents in d/x, so there is always a change; outcomes are
        // ignored because only leftovers are checked.
        repo.write("d/x", std::string(name) + "\n");
        (void)run();
        EXPECT_EQ(our_files(git_dir), std::set<std::string>{}) << name;
    }
    // A forced checkout puts HEAD back on main, whatever the checkout operation did.
    repo.git("checkout -q -f main");
    repo.write("d/x", "stashed\n");
    // Saving and applying a stash must leave nothing behind either.
    ASSERT_TRUE(save_stash(repo.path(), "s"));
    ASSERT_TRUE(apply_stash(repo.path(), 0));
    EXPECT_EQ(our_files(git_dir), std::set<std::string>{});
}

}  // namespace
}  // namespace tarvel
