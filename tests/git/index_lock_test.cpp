// The index is held under its lock from the read to the write, as git holds it: a held lock refuses
// every operation before it changes anything, and another program's change is never overwritten.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::IndexLock;
using testing::status_of;
using testing::TempRepo;
using testing::trimmed;
using testing::without_value;

using Outcome = std::expected<void, ErrorChain>;

HunkIdentity first_hunk(const TempRepo& repo, const std::string& path) {
    auto loaded = load_repository_snapshot(repo.path());
    if (!loaded) return {};
    const auto found = loaded->diff_map.find(DiffKey{path, false});
    if (found == loaded->diff_map.end()) return {};
    return hunk_identity(found->second, 0).value_or(HunkIdentity{});
}

// With index.lock held, each operation that would write anything refuses before it does.
TEST(HeldIndexLock, EveryOperationRefusesBeforeChangingAnything) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("branch other");
    repo.git("checkout -q other");
    repo.commit_file("a.txt", "other\n", "other");
    repo.git("checkout -q main");
    repo.write("a.txt", "a\nchanged\n");
    repo.write("s.txt", "staged\n");
    repo.git("add s.txt");
    repo.git("stash -q");
    repo.write("a.txt", "a\nchanged\n");
    repo.write("s.txt", "staged\n");
    repo.git("add s.txt");
    const HunkIdentity hunk = first_hunk(repo, "a.txt");

    struct Case {
        std::string_view name;
        std::function<Outcome()> run;
    };
    const auto at = repo.path();
    const Case cases[] = {
        {"stash save", [&] { return without_value(save_stash(at, "m")); }},
        {"stash apply", [&] { return apply_stash(at, 0); }},
        {"file discard", [&] { return discard_path(at, "a.txt"); }},
        {"hunk discard", [&] { return discard_hunk_in_worktree(at, "a.txt", 0, hunk); }},
        {"hunk stage", [&] { return stage_hunk(at, "a.txt", 0, hunk); }},
        {"checkout", [&] { return checkout_branch(at, "other"); }},
        {"commit", [&] { return without_value(commit_index(at, "m")); }},
    };
    const std::string status = status_of(repo);
    const std::string index = index_bytes(repo);
    const std::string refs = repo.git("for-each-ref") + repo.git("stash list");
    IndexLock lock(repo);
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_NE(result.error().chain_text().find("; code=Locked (-14)"), std::string::npos)
            << c.name << ": " << result.error().chain_text();
        EXPECT_EQ(index_bytes(repo), index) << c.name;
        EXPECT_EQ(repo.read("a.txt"), "a\nchanged\n") << c.name;
        EXPECT_EQ(repo.git("for-each-ref") + repo.git("stash list"), refs) << c.name;
        EXPECT_EQ(trimmed(repo.git("symbolic-ref --short HEAD")), "main") << c.name;
    }
    std::filesystem::remove(repo.path() / ".git/index.lock");
    EXPECT_EQ(status_of(repo), status);
}

// With HEAD.lock held, git refuses to commit ("cannot lock ref 'HEAD'"); so do both commit paths,
// before the index, HEAD or any reference changes.
TEST(HeldHeadLock, CommitsAreRefusedWithGitsWords) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "changed\n");
    repo.git("add a.txt");
    repo.write("b.txt", "new\n");
    repo.write(".git/HEAD.lock", "");
    ASSERT_NE(repo.git_result("commit -q -m git").status, 0) << "git itself refuses";
    const std::string expected =
        fmt::format("cannot lock ref 'HEAD': Unable to create '{}': File exists.", (repo.path() / ".git/HEAD.lock").string());
    struct Case {
        std::string_view name;
        std::function<Outcome()> run;
    };
    const auto at = repo.path();
    const Case cases[] = {
        {"commit", [&] { return without_value(commit_index(at, "m")); }},
        {"stage and commit",
         [&]() -> Outcome {
             auto result = stage_all_and_commit(at, "m");
             if (!result) return std::unexpected(std::move(result.error().error));
             return {};
         }},
    };
    const std::string status = status_of(repo);
    const std::string index = index_bytes(repo);
    const std::string refs = repo.git("for-each-ref");
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().outermost_text(), expected) << c.name;
        EXPECT_EQ(index_bytes(repo), index) << c.name;
        EXPECT_EQ(repo.git("for-each-ref"), refs) << c.name;
        EXPECT_EQ(status_of(repo), status) << c.name;
    }
}

// Four threads stage their own files while git adds others: every file any of them added is staged
// at the end. Without the lock held from the read, an add done meanwhile was wiped.
TEST(ConcurrentIndexWriters, NoAddIsLost) {
    TempRepo repo;
    repo.commit_file("base.txt", "base\n", "base");
    constexpr int per_writer = 6;
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < per_writer; ++i) repo.write(fmt::format("ours-{}-{}.txt", w, i), "x\n");
    for (int i = 0; i < per_writer * 2; ++i) repo.write(fmt::format("git-{}.txt", i), "y\n");

    std::atomic<int> refused = 0;
    std::vector<std::jthread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < per_writer; ++i) {
                const std::string path = fmt::format("ours-{}-{}.txt", w, i);
                // A refusal (lock held by another writer) is the honest outcome; retry as a user would.
                while (!stage_path(repo.path(), path)) ++refused;
            }
        });
    }
    for (int i = 0; i < per_writer * 2; ++i) {
        const std::string add = fmt::format("add git-{}.txt", i);
        while (repo.git_result(add).status != 0) {}
    }
    writers.clear();
    const std::string staged = repo.git("diff --cached --name-only");
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < per_writer; ++i)
            EXPECT_NE(staged.find(fmt::format("ours-{}-{}.txt", w, i)), std::string::npos) << w << " " << i;
    for (int i = 0; i < per_writer * 2; ++i)
        EXPECT_NE(staged.find(fmt::format("git-{}.txt", i)), std::string::npos) << i;
    EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/index.lock"));
}

}  // namespace
}  // namespace tarvel
