#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/snapshot_loader.hpp"
#include "support/shown_hunk.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarvel {
namespace {

using testing::TempRepo;

// A change list as "letter path" lines, in list order.
std::vector<std::string> rows(const std::vector<ChangeEntry>& entries) {
    std::vector<std::string> lines;
    for (const ChangeEntry& entry : entries) lines.push_back(std::string(change_kind_letter(entry.kind)) + " " + entry.path);
    return lines;
}

struct Lists {
    std::vector<std::string> staged, unstaged, untracked;
};

Lists lists_of(const TempRepo& repo) {
    const auto loaded = load_repository_snapshot(repo.path());
    EXPECT_TRUE(loaded.has_value());
    if (!loaded) return {};
    return {rows(loaded->snapshot.staged), rows(loaded->snapshot.unstaged), rows(loaded->snapshot.untracked)};
}

void add_files(const TempRepo& repo) {
    repo.commit_file("old.txt", "one\ntwo\nthree\nfour\nfive\n", "first");
    repo.commit_file("keep.txt", "keep\n", "second");
}

// The lists as git status shows the same work: a staged rename is one entry, under its old path.
TEST(StagedRenames, ListedAsGitStatusListsThem) {
    using Strings = std::vector<std::string>;
    struct Case {
        const char* name;
        const char* work;
        Strings staged, unstaged, untracked;
        const char* git_status;  // `git status --porcelain`
    };
    const std::vector<Case> cases{
        {"git mv", "git mv old.txt renamed.txt", {"R old.txt"}, {}, {}, "R  old.txt -> renamed.txt\n"},
        {"renamed and edited, then edited again", "git mv old.txt renamed.txt && echo six >> renamed.txt && git add renamed.txt && echo seven >> renamed.txt",
         {"R old.txt"}, {"M renamed.txt"}, {}, "RM old.txt -> renamed.txt\n"},
        {"moved in the work tree only", "mv old.txt renamed.txt", {}, {"D old.txt"}, {"? renamed.txt"},
         " D old.txt\n?? renamed.txt\n"},
        {"too different to be a rename", "git mv old.txt renamed.txt && printf 'other\\n' > renamed.txt && git add renamed.txt",
         {"D old.txt", "A renamed.txt"}, {}, {}, "D  old.txt\nA  renamed.txt\n"},
        {"renames turned off", "git config status.renames false && git mv old.txt renamed.txt",
         {"D old.txt", "A renamed.txt"}, {}, {}, "D  old.txt\nA  renamed.txt\n"},
        {"renamed to a name sorting first", "git mv old.txt a-first.txt", {"R old.txt"}, {}, {}, "R  old.txt -> a-first.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempRepo repo;
        add_files(repo);
        ASSERT_EQ(testing::run_in(repo.path(), c.work).status, 0);
        ASSERT_EQ(repo.git("status --porcelain"), c.git_status);
        const Lists lists = lists_of(repo);
        EXPECT_EQ(lists.staged, c.staged);
        EXPECT_EQ(lists.unstaged, c.unstaged);
        EXPECT_EQ(lists.untracked, c.untracked);
    }
}

TEST(StagedRenames, TheEntryShowsTheNewPathsDiff) {
    const TempRepo repo;
        add_files(repo);
    repo.git("mv old.txt renamed.txt");
    const auto loaded = load_repository_snapshot(repo.path());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->snapshot.staged.size(), 1u);
    const ChangeEntry& entry = loaded->snapshot.staged.front();
    const FileDiff& shown = loaded->diff_map.at(DiffKey{"old.txt", true});
    EXPECT_EQ(shown.path, "renamed.txt");
    EXPECT_EQ(shown.previous_path, "old.txt");
    EXPECT_EQ(shown.lines, loaded->diff_map.at(DiffKey{"renamed.txt", true}).lines);
    // git's count of the new path's lines, as the diff shown.
    EXPECT_EQ(repo.git("diff --cached --numstat --no-renames -- renamed.txt"),
              std::to_string(entry.additions) + "\t" + std::to_string(entry.deletions) + "\trenamed.txt\n");
}

// Unstaging the one entry, as a file or as its one hunk, takes both paths back to HEAD.
TEST(StagedRenames, UnstagingTheEntryUndoesTheWholeRename) {
    for (const bool by_hunk : {false, true}) {
        SCOPED_TRACE(by_hunk ? "hunk" : "file");
        const TempRepo repo;
        add_files(repo);
        repo.git("mv old.txt renamed.txt");
        if (by_hunk) {
            const HunkIdentity shown = testing::shown_hunk(repo, "old.txt", true, 0);
            ASSERT_TRUE(unstage_hunk(repo.path(), "old.txt", 0, shown).has_value());
        } else {
            ASSERT_TRUE(unstage_path(repo.path(), "old.txt").has_value());
        }
        EXPECT_EQ(repo.git("diff --cached --name-status"), "");
        EXPECT_EQ(repo.git("status --porcelain"), " D old.txt\n?? renamed.txt\n");
        EXPECT_EQ(repo.read("renamed.txt"), "one\ntwo\nthree\nfour\nfive\n");
    }
}

// Unstaging another entry leaves a rename staged.
TEST(StagedRenames, UnstagingAnotherPathLeavesTheRename) {
    const TempRepo repo;
        add_files(repo);
    repo.git("mv old.txt renamed.txt");
    repo.write("keep.txt", "changed\n");
    repo.git("add keep.txt");
    ASSERT_TRUE(unstage_path(repo.path(), "keep.txt").has_value());
    EXPECT_EQ(repo.git("status --porcelain"), " M keep.txt\nR  old.txt -> renamed.txt\n");
}

}  // namespace
}  // namespace tarvel
