#include "git/hunk_identity.hpp"
#include "git/hunk_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "git/work_tree_content.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace tarvel {
namespace {

using testing::TempRepo;

// A file discarded as the window discards it (bound to the diff shown) ends as git's own checkout
// of the index version: the same bytes and mode, whether its blob is stored loose (streamed),
// packed, or filtered on its way out.
TEST(LargeDiscard, TheFileIsTheIndexVersionAsGitChecksItOut) {
    struct Case {
        const char* name;
        const char* setup;  // after the commit, before the edit
        bool executable;
    };
    for (const Case& c : {Case{"loose", "true", false}, Case{"loose, executable", "true", true},
                          Case{"packed", "git repack -adq && git prune-packed", false},
                          Case{"filtered", "git config core.autocrlf true", false}}) {
        SCOPED_TRACE(c.name);
        TempRepo repo;
        std::string text;
        for (int i = 0; i < 90000; ++i) text += "line " + std::to_string(i) + " of a file larger than the diff reads\n";
        repo.write("big.txt", text);
        if (c.executable) ASSERT_EQ(testing::run_in(repo.path(), "chmod +x big.txt").status, 0);
        repo.git("add big.txt");
        repo.git("commit -qm big");
        ASSERT_EQ(testing::run_in(repo.path(), c.setup).status, 0);
        repo.write("big.txt", "replaced\n" + text);
        if (c.executable) ASSERT_EQ(testing::run_in(repo.path(), "chmod +x big.txt").status, 0);

        const auto loaded = load_repository_snapshot(repo.path());
        ASSERT_TRUE(loaded.has_value());
        const FileDiff& shown = loaded->diff_map.at(DiffKey{"big.txt", false});
        ASSERT_TRUE(shown.over_size_limit);
        ShownFile file{file_identity(shown), *work_tree_content_id(repo.path(), "big.txt")};
        ASSERT_TRUE(discard_path(repo.path(), "big.txt", file).has_value());

        EXPECT_EQ(repo.git("status --porcelain"), "");
        // What git itself writes for the index version.
        ASSERT_EQ(testing::run_in(repo.path(), "mkdir theirs && git --work-tree=theirs checkout -- big.txt").status, 0);
        EXPECT_EQ(repo.read("big.txt"), repo.read("theirs/big.txt"));
        struct stat info {};
        ASSERT_EQ(::stat((repo.path() / "big.txt").c_str(), &info), 0);
        EXPECT_EQ((info.st_mode & S_IXUSR) != 0, c.executable);
    }
}

}  // namespace
}  // namespace tarvel
