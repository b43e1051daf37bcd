#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempRepo;
using testing::trimmed;

TEST(SaveStash, StashesIndexAndWorkTreeAndNamesABlankMessageWip) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.commit_file("b.txt", "b\n", "more");
    repo.write("a.txt", "staged\n");
    repo.git("add a.txt");
    repo.write("b.txt", "unstaged\n");
    repo.write("untracked.txt", "u\n");

    auto saved = save_stash(repo.path(), "  \t");
    ASSERT_TRUE(saved.has_value()) << saved.error().chain_text();
    EXPECT_EQ(*saved, trimmed(repo.git("rev-parse --short=7 stash@{0}")));
    EXPECT_EQ(repo.git("stash list --format=%gs"), "On main: WIP\n");
    EXPECT_EQ(status_of(repo), "?? untracked.txt\n");

    const std::string index_before = index_bytes(repo);
    auto nothing = save_stash(repo.path(), "again");
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(nothing.error().outermost_text(), "git stash push");
    EXPECT_EQ(repo.git("stash list --format=%gs"), "On main: WIP\n");
}

TEST(SaveStash, NeedsAnIdentity) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("config --unset user.email");
    repo.write("a.txt", "changed\n");
    repo.git("add a.txt");
    const std::string index_before = index_bytes(repo);
    auto result = save_stash(repo.path(), "x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(result.error().outermost_text(), "no identity \u2014 set user.name and user.email");
    EXPECT_EQ(repo.git("stash list"), "");
    EXPECT_EQ(status_of(repo), "M  a.txt\n");
}

TEST(ApplyStash, AppliesWithoutDroppingAndNamesAMissingStash) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.write("a.txt", "stashed\n");
    repo.git("stash push -q -m keep");

    // The second round starts from a clean work tree: over its own earlier result libgit2's checkout
    // may or may not see a conflict.
    for (int round : {1, 2}) {
        if (round == 2) repo.git("checkout -q -- a.txt");
        auto applied = apply_stash(repo.path(), 0);
        ASSERT_TRUE(applied.has_value()) << round << ": " << applied.error().chain_text();
        EXPECT_EQ(repo.read("a.txt"), "stashed\n");
        EXPECT_EQ(status_of(repo), " M a.txt\n");
        EXPECT_EQ(repo.git("stash list --format=%gs"), "On main: keep\n");
    }

    const std::string index_before = index_bytes(repo);
    auto missing = apply_stash(repo.path(), 5);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().outermost_text(), "git stash apply stash@{5}");
    EXPECT_EQ(index_bytes(repo), index_before);
}

TEST(ApplyStash, ALocalChangeInTheWayRefusesAndKeepsIt) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.commit_file("b.txt", "b\n", "more");
    repo.write("a.txt", "stashed\n");
    repo.write("b.txt", "stashed b\n");
    repo.write("u.txt", "stashed u\n");
    repo.git("stash push -q -u");
    repo.write("a.txt", "mine\n");
    repo.write("b.txt", "mine b\n");
    repo.write("u.txt", "mine u\n");
    const std::string index_before = index_bytes(repo);

    // Every file in the way is named at once, as git's merge names them.
    auto result = apply_stash(repo.path(), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().chain_text(),
              "git stash apply stash@{0}: Your local changes to the following files would be overwritten by merge: "
              "a.txt, b.txt. Please commit your changes or stash them before you merge. The following untracked "
              "working tree files would be overwritten by merge: u.txt. Please move or remove them before you merge.");
    EXPECT_FALSE(result.error().stale());
    EXPECT_EQ(repo.read("a.txt"), "mine\n");
    EXPECT_EQ(repo.read("b.txt"), "mine b\n");
    EXPECT_EQ(repo.read("u.txt"), "mine u\n");
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_FALSE(repo.git("stash list --format=%gs").empty());
}

// The list showed stash@{0} as one stash; another program pushed or dropped one since. The apply
// names the stash shown: the number alone would apply another one.
TEST(ApplyStash, AppliesOnlyTheStashShownAtItsNumber) {
    struct Case {
        std::string_view name;
        std::string meanwhile;  // git, after the list was read
        bool refused;
    };
    const Case cases[] = {
        {"nothing changed", "true", false},
        {"another stash pushed", "echo other > b.txt && git stash push -q -m other", true},
        {"the only stash dropped", "git stash drop -q stash@{1} && git stash drop -q", true},
        {"dropped, the next one moved up", "git stash drop -q", true},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "base");
        repo.commit_file("b.txt", "b\n", "more");
        repo.write("b.txt", "older stash\n");
        repo.git("stash push -q -m older");
        repo.write("a.txt", "shown stash\n");
        repo.git("stash push -q -m shown");
        const std::string shown = trimmed(repo.git("rev-parse stash@{0}"));
        ASSERT_EQ(run_in(repo.path(), c.meanwhile).status, 0) << c.name;
        const std::string list = repo.git("stash list --format=%H");
        const std::string index = index_bytes(repo);

        auto applied = apply_stash(repo.path(), 0, shown);
        if (!c.refused) {
            ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().chain_text();
            EXPECT_EQ(status_of(repo), " M a.txt\n") << c.name;
            continue;
        }
        ASSERT_FALSE(applied.has_value()) << c.name;
        EXPECT_EQ(applied.error().outermost_text(), "stash list changed since it was shown") << c.name;
        EXPECT_TRUE(applied.error().stale()) << c.name;
        EXPECT_EQ(status_of(repo), "") << c.name;
        EXPECT_EQ(index_bytes(repo), index) << c.name;
        EXPECT_EQ(repo.git("stash list --format=%H"), list) << c.name;
    }
    // Nothing shown at a number that has no stash either: the apply's own failure, as before.
    TempRepo empty;
    empty.commit_file("a.txt", "a\n", "base");
    auto missing = apply_stash(empty.path(), 0, "");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().outermost_text(), "git stash apply stash@{0}");
}

// The stash and a later commit changed the same line: the conflict is written into the index and
// the work tree, the failure says so, and the stash is kept.
TEST(ApplyStash, AConflictWithACommittedChangeFailsWithTheApplyContext) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.commit_file("b.txt", "b\n", "more");
    repo.write("a.txt", "stashed\n");
    repo.write("b.txt", "stashed b\n");
    repo.git("stash push -q");
    repo.commit_file("a.txt", "committed\n", "conflicting");

    auto result = apply_stash(repo.path(), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "stash@{0} applied with conflicts in a.txt: markers written");
    EXPECT_EQ(repo.read("a.txt"), "<<<<<<< Updated upstream\ncommitted\n=======\nstashed\n>>>>>>> Stashed changes\n");
    EXPECT_EQ(repo.read("b.txt"), "stashed b\n");
    EXPECT_EQ(status_of(repo), "UU a.txt\nM  b.txt\n");
    EXPECT_EQ(repo.git("stash list --format=%gs"),
              "WIP on main: " + trimmed(repo.git("rev-parse --short HEAD~1")) + " more\n");
}

// The stash is recorded, then the work tree cannot be reset (a file the system will not let anyone
// replace): the save takes itself back, files, index and stash list stay as they were, and the
// screen reloads.
TEST(SaveStash, AFailureAfterTheStashIsRecordedLeavesEverythingAsItWas) {
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.commit_file("b.txt", "b\n", "more");
    repo.write("b.txt", "stashed before\n");
    repo.git("stash -q");
    repo.write("b.txt", "changed b\n");
    repo.write("a.txt", "changed\n");
    repo.write("new.txt", "staged\n");
    repo.git("add new.txt");
    const std::string stashes = repo.git("stash list --format=%H");
    const std::string index = index_bytes(repo);
    if (testing::run_in(repo.path(), "chattr +i a.txt 2>/dev/null").status != 0)
        GTEST_SKIP() << "chattr +i is not available here";
    auto result = save_stash(repo.path(), "m");
    testing::run_in(repo.path(), "chattr -i a.txt");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "git stash push");
    EXPECT_TRUE(result.error().stale());
    EXPECT_EQ(repo.git("stash list --format=%H"), stashes);
    EXPECT_EQ(index_bytes(repo), index);
    EXPECT_EQ(repo.read("a.txt"), "changed\n");
    EXPECT_EQ(repo.read("b.txt"), "changed b\n");
    EXPECT_EQ(status_of(repo), " M a.txt\n M b.txt\nA  new.txt\n");
}

}  // namespace
}  // namespace tarvel
