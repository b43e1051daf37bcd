// A fetch from a remote with many references, as git fetch makes it on a copy: the same references
// and FETCH_HEAD, and a pack that holds only what is new, since the program's own "have" lines
// tell the server what is here.
#include "git/shell_quote.hpp"
#include "support/remote_trio.hpp"
#include "support/temp_repo.hpp"
#include "transport/remote_ops.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

std::string refs_of(const std::filesystem::path& repo) {
    return run_in(repo, "git for-each-ref --format='%(refname) %(objectname)'").output;
}

// The packs and the loose objects of a repository, to see what a fetch added.
struct ObjectStore {
    std::set<std::string> packs;
    int loose = 0;
};

ObjectStore store_of(const std::filesystem::path& repo) {
    ObjectStore store;
    for (const auto& entry : std::filesystem::directory_iterator(repo / ".git" / "objects" / "pack"))
        if (entry.path().extension() == ".idx") store.packs.insert(entry.path().string());
    store.loose = std::stoi(trimmed(run_in(repo, "git count-objects | cut -d' ' -f1").output));
    return store;
}

int objects_added(const std::filesystem::path& repo, const ObjectStore& before) {
    const ObjectStore after = store_of(repo);
    int count = after.loose - before.loose;
    for (const std::string& idx : after.packs)
        if (!before.packs.contains(idx))
            count += std::stoi(trimmed(run_in(repo, "git show-index < " + single_quoted(idx) + " | wc -l").output));
    return count;
}

TEST(ManyRefsFetch, FetchesWhatGitFetchesAndOnlyWhatIsNew) {
    RemoteTrio trio;
    // 120 commits, every other one with a branch, an annotated and a lightweight tag.
    std::string script;
    for (int i = 1; i <= 120; ++i) {
        script += fmt::format("commit refs/heads/main\nmark :{0}\ncommitter T <t@example.com> {1} +0000\ndata 2\nc\n", i,
                              1'600'000'000 + i * 60);
        if (i == 1) script += "from refs/heads/main^0\n";
        script += fmt::format("M 100644 inline f{}.txt\ndata 2\n{}\n\n", i % 7, i % 10);
        if (i % 2 == 0)
            script += fmt::format("reset refs/heads/b{0}\nfrom :{0}\n\nreset refs/tags/l{0}\nfrom :{0}\n\n"
                                  "tag a{0}\nfrom :{0}\ntagger T <t@example.com> 1600000000 +0000\ndata 2\na\n\n",
                                  i);
    }
    std::ofstream(trio.bare().path() / "stream") << script;
    ASSERT_EQ(run_in(trio.bare().path(), "git fast-import --quiet < stream && rm stream").status, 0);
    trio.local.git("fetch -q origin");
    ASSERT_EQ(trimmed(trio.local.git("rev-parse origin/main")), trimmed(trio.bare().git("rev-parse main")));

    // New work on main, and a branch forked from a commit no reference names.
    ASSERT_EQ(run_in(trio.bare().path(), "c=$(echo new | git commit-tree main^{tree} -p main) && "
                                         "git update-ref refs/heads/main $c && "
                                         "f=$(echo fork | git commit-tree main~10^{tree} -p main~11) && "
                                         "git update-ref refs/heads/fork $f && git tag -a -m t t-new $c")
                  .status,
              0);
    TempDir folder;
    ASSERT_EQ(run_in(folder.path(), "cp -a " + single_quoted(trio.local.path_text()) + " twin").status, 0);
    const auto twin = folder.path() / "twin";
    const ObjectStore ours_before = store_of(trio.local.path());
    const ObjectStore git_before = store_of(twin);
    ASSERT_EQ(run_in(twin, "git fetch -q origin").status, 0);

    auto fetched = fetch_remote(trio.local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(refs_of(trio.local.path()), refs_of(twin));
    EXPECT_EQ(run_in(trio.local.path(), "cat .git/FETCH_HEAD").output, run_in(twin, "cat .git/FETCH_HEAD").output);
    // git gets the two commits and the tag. The program states its haves in one round, ended by
    // "done", and the server may then add a few trees and blobs git's rounds spare (libgit2's own
    // walk let 12 objects come); never the history the clone has.
    EXPECT_EQ(objects_added(twin, git_before), 3);
    EXPECT_LE(objects_added(trio.local.path(), ours_before), 6);
    EXPECT_EQ(run_in(trio.local.path(), "git fsck --no-progress --no-dangling").status, 0);
}

}  // namespace
