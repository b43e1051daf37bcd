#include "git/remote_config.hpp"

#include "git/git_handles.hpp"
#include "git/snapshot_loader.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; its header is not installed with every compiler.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::TempRepo;

// (name, url) of every remote as libgit2's own git_remote_list and git_remote_lookup give them.
std::vector<RemoteRecord> remotes_from_libgit2(const TempRepo& repo) {
    ensure_libgit2();
    std::vector<RemoteRecord> remotes;
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, repo.path_text().c_str()) != 0) return remotes;
    RepositoryHandle handle(raw);
    StrArray names;
    if (git_remote_list(&names.array, handle.get()) != 0) return remotes;
    for (std::size_t i = 0; i < names.array.count; ++i) {
        git_remote* remote = nullptr;
        if (git_remote_lookup(&remote, handle.get(), names.array.strings[i]) != 0) continue;
        const char* url = git_remote_url(remote);
        remotes.push_back({names.array.strings[i], url ? url : ""});
        git_remote_free(remote);
    }
    return remotes;
}

TEST(RemoteConfig, RemotesAndUpstreamsMatchLibgit2) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "one");
    repo.git("remote add origin git@example.com:team/project.git");
    repo.git("remote add short https://short.example/x");
    repo.git("config url.https://mirror.example/.insteadOf https://");
    repo.git("config url.insteadOf https://short.example/");  // no base: git ignores it
    repo.git("config url.https://deep.example/team/.insteadOf https://short.example/");
    repo.git("config --add url.https://first.example/.insteadOf https://short.example/");
    repo.git("config remote.pushonly.pushurl ssh://push.example/x");
    repo.git("config remote.empty.url ''");
    repo.git("config remote.broken.url https://broken.example/x");
    repo.git("config remote.broken.fetch 'not a refspec::'");
    repo.git("config 'remote.bad name.url' https://bad.example/x");
    repo.git("config remote.oddprune.url https://odd.example/x");
    repo.git("config remote.oddprune.prune maybe");
    repo.git("config remote.custom.url https://custom.example/x");
    repo.git("config remote.custom.fetch '+refs/heads/*:refs/remotes/elsewhere/*'");
    repo.git("update-ref refs/remotes/elsewhere/main HEAD");
    repo.git("config branch.main.remote custom");
    repo.git("config branch.main.merge refs/heads/main");

    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded);
    const std::vector<RemoteRecord> expected = remotes_from_libgit2(repo);
    EXPECT_EQ(loaded->snapshot.remotes, expected);
    // The longest matching insteadOf prefix wins, the first of equal ones; broken remotes are left out.
    EXPECT_EQ(expected, (std::vector<RemoteRecord>{{"custom", "https://mirror.example/custom.example/x"},
                                                   {"empty", ""},
                                                   {"origin", "git@example.com:team/project.git"},
                                                   {"pushonly", ""},
                                                   {"short", "https://deep.example/team/x"}}));

    for (const BranchRecord& branch : loaded->snapshot.branches) {
        if (branch.name == "main") {
            EXPECT_EQ(branch.upstream, "elsewhere/main");
        }
    }
}

std::size_t bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Reloading is what the program does after every operation, so a load must give back what it takes.
TEST(RemoteConfig, RepeatedLoadsDoNotGrowMemory) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "one");
    for (int i = 0; i < 20; ++i)
        repo.git("config remote.r" + std::to_string(i) + ".url https://example.com/" + std::to_string(i));
    repo.git("config branch.main.remote r0");
    repo.git("config branch.main.merge refs/heads/main");
    repo.git("update-ref refs/remotes/r0/main HEAD");
    repo.git("config remote.r0.fetch '+refs/heads/*:refs/remotes/r0/*'");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(load_repository_snapshot(repo.path()));
    const std::size_t before = bytes_in_use();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(load_repository_snapshot(repo.path()));
    EXPECT_LT(bytes_in_use(), before + 64 * 1024);
}

}  // namespace
}  // namespace tarvel
