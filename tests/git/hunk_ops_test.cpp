#include "git/hunk_ops.hpp"

#include "git/shell_quote.hpp"
#include "git/snapshot_loader.hpp"
#include "support/repo_checks.hpp"
#include "support/shown_hunk.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::IndexLock;
using testing::shown_hunk;
using testing::staged_names;
using testing::status_of;
using testing::TempRepo;

// Thirty numbered lines, with the given lines replaced.
std::string numbered(std::initializer_list<std::pair<int, std::string_view>> changes = {}) {
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        std::string line = std::to_string(i);
        for (auto [at, replacement] : changes)
            if (at == i) line = replacement;
        text += line + "\n";
    }
    return text;
}

// A committed file of two far-apart changes: line 2 (hunk 0) and line 25 (hunk 1), both unstaged.
struct TwoHunks : ::testing::Test {
    TempRepo repo;
    void SetUp() override {
        repo.commit_file("f.txt", numbered(), "base");
        repo.write("f.txt", numbered({{2, "two"}, {25, "twenty-five"}}));
    }
};

TEST_F(TwoHunks, StagingTheSecondHunkStagesOnlyIt) {
    ASSERT_TRUE(stage_hunk(repo.path(), "f.txt", 1, shown_hunk(repo, "f.txt", false, 1)).has_value());
    EXPECT_EQ(repo.git("show :f.txt"), numbered({{25, "twenty-five"}}));
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}, {25, "twenty-five"}}));
    EXPECT_NE(repo.git("diff").find("+two\n"), std::string::npos);
    EXPECT_EQ(repo.git("diff").find("twenty-five"), std::string::npos);
}

TEST_F(TwoHunks, UnstagingOneHunkTakesBackOnlyIt) {
    repo.git("add f.txt");
    ASSERT_TRUE(unstage_hunk(repo.path(), "f.txt", 0, shown_hunk(repo, "f.txt", true, 0)).has_value());
    EXPECT_EQ(repo.git("show :f.txt"), numbered({{25, "twenty-five"}}));
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}, {25, "twenty-five"}}));
}

TEST_F(TwoHunks, DiscardingOneHunkRestoresOnlyItInTheWorkTree) {
    const std::string index_before = index_bytes(repo);
    ASSERT_TRUE(discard_hunk_in_worktree(repo.path(), "f.txt", 1, shown_hunk(repo, "f.txt", false, 1)).has_value());
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}}));
    EXPECT_EQ(staged_names(repo), "");
    EXPECT_EQ(index_bytes(repo), index_before);
}

// The executable bit is no hunk: discarding a hunk of a file whose mode changed keeps the new mode.
TEST_F(TwoHunks, DiscardingAHunkKeepsAModeChange) {
    namespace fs = std::filesystem;
    fs::permissions(repo.path() / "f.txt", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_TRUE(discard_hunk_in_worktree(repo.path(), "f.txt", 1, shown_hunk(repo, "f.txt", false, 1)).has_value());
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}}));
    EXPECT_NE(fs::status(repo.path() / "f.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(repo.git("diff").find("new mode 100755\n"), std::string::npos);
    EXPECT_EQ(staged_names(repo), "");
}

// The file changes between painting and the click: every hunk operation refuses and changes nothing.
TEST_F(TwoHunks, AHunkThatChangedSinceItWasShownIsRefused) {
    repo.git("add f.txt");
    repo.write("f.txt", numbered({{2, "two"}, {25, "twenty-five"}, {28, "x"}}));
    const HunkIdentity staged_shown = shown_hunk(repo, "f.txt", true, 1);
    const HunkIdentity unstaged_shown = shown_hunk(repo, "f.txt", false, 0);

    struct Case {
        std::string_view name;
        std::function<void()> change;  // what happens after the window painted
        std::function<std::expected<void, ErrorChain>()> act;
        std::string_view refusal;
    };
    const auto at = repo.path();
    const Case cases[] = {
        {"stage after an edit inside the hunk",
         [&] {
             repo.write("f.txt", numbered({{2, "two"}, {25, "twenty-five"}, {28, "y"}}));
         },
         [&] { return stage_hunk(at, "f.txt", 0, unstaged_shown); }, "file changed since it was shown"},
        {"discard after an edit inside the hunk",
         [&] {
             repo.write("f.txt", numbered({{2, "two"}, {25, "twenty-five"}, {28, "y"}}));
         },
         [&] { return discard_hunk_in_worktree(at, "f.txt", 0, unstaged_shown); }, "file changed since it was shown"},
        {"discard after an edit that moves the hunk",
         [&] {
             repo.write("f.txt", numbered({{1, "one"}, {2, "two"}, {25, "twenty-five"}, {28, "x"}}));
         },
         [&] { return discard_hunk_in_worktree(at, "f.txt", 0, unstaged_shown); }, "file changed since it was shown"},
        {"stage after the hunk went away",
         [&] {
             repo.write("f.txt", numbered({{2, "two"}, {25, "twenty-five"}}));
         },
         [&] { return stage_hunk(at, "f.txt", 0, unstaged_shown); }, "hunk 0 not found for f.txt"},
        {"unstage after the index changed",
         [&] {
             repo.write("f.txt", numbered({{2, "two"}, {25, "25!"}}));
             repo.git("add f.txt");
         },
         [&] { return unstage_hunk(at, "f.txt", 1, staged_shown); }, "file changed since it was shown"},
    };
    for (const auto& c : cases) {
        c.change();
        const std::string index_before = index_bytes(repo);
        const std::string file_before = repo.read("f.txt");
        auto result = c.act();
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().chain_text(), c.refusal) << c.name;
        EXPECT_EQ(index_bytes(repo), index_before) << c.name;
        EXPECT_EQ(repo.read("f.txt"), file_before) << c.name;
    }
}

TEST_F(TwoHunks, AMissingHunkIsRefusedBeforeAnythingIsTouched) {
    repo.write("new.txt", "new\n");
    const std::string index_before = index_bytes(repo);
    struct Case {
        std::function<std::expected<void, ErrorChain>()> act;
        std::string_view refusal;
    };
    const auto at = repo.path();
    const Case cases[] = {
        {[&] { return stage_hunk(at, "f.txt", 3, {}); }, "hunk 3 not found for f.txt"},
        {[&] { return unstage_hunk(at, "f.txt", 3, {}); }, "hunk 3 not found for f.txt"},
        {[&] { return discard_hunk_in_worktree(at, "f.txt", 2, {}); }, "hunk 2 not found for f.txt"},
        {[&] { return discard_hunk_in_worktree(at, "new.txt", 0, shown_hunk(repo, "new.txt", false, 0)); },
         "hunk 0 not found for new.txt"},
        // An untracked file shows one hunk; a number past it is no hunk the user saw.
        {[&] { return stage_hunk(at, "new.txt", 1, shown_hunk(repo, "new.txt", false, 0)); },
         "hunk 1 not found for new.txt"},
    };
    for (const auto& c : cases) {
        auto result = c.act();
        ASSERT_FALSE(result.has_value()) << c.refusal;
        EXPECT_EQ(result.error().chain_text(), c.refusal);
        EXPECT_EQ(index_bytes(repo), index_before) << c.refusal;
    }
    EXPECT_EQ(repo.read("new.txt"), "new\n");
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}, {25, "twenty-five"}}));
    EXPECT_EQ(status_of(repo), " M f.txt\n?? new.txt\n");
}

TEST_F(TwoHunks, ALockedIndexFailsTheApplyWithTheLibraryTextAndKeepsTheIndex) {
    repo.write("g.txt", "g\n");
    repo.git("add g.txt");
    const HunkIdentity unstaged_shown = shown_hunk(repo, "f.txt", false, 1);
    repo.git("add f.txt");
    const HunkIdentity staged_shown = shown_hunk(repo, "f.txt", true, 1);
    repo.git("reset -q f.txt");
    const std::string index_before = index_bytes(repo);
    IndexLock lock(repo);

    auto staged = stage_hunk(repo.path(), "f.txt", 1, unstaged_shown);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().outermost_text(), "git apply  hunk 1 of f.txt");
    EXPECT_NE(staged.error().chain_text().find("code=Locked (-14)"), std::string::npos) << staged.error().chain_text();
    EXPECT_EQ(index_bytes(repo), index_before);

    // The work-tree apply reads the index under its lock too: it fails the same way and the file stays.
    auto discarded = discard_hunk_in_worktree(repo.path(), "f.txt", 1, unstaged_shown);
    ASSERT_FALSE(discarded.has_value());
    EXPECT_EQ(discarded.error().outermost_text(), "git discard hunk 1 of f.txt") << discarded.error().chain_text();
    EXPECT_EQ(repo.read("f.txt"), numbered({{2, "two"}, {25, "twenty-five"}}));
    EXPECT_EQ(index_bytes(repo), index_before);
    (void)staged_shown;
}

TEST(HunkOps, UnstagingUnderALockNamesTheReverseApply) {
    TempRepo repo;
    repo.commit_file("f.txt", numbered(), "base");
    repo.write("f.txt", numbered({{2, "two"}}));
    repo.git("add f.txt");
    const HunkIdentity shown = shown_hunk(repo, "f.txt", true, 0);
    const std::string index_before = index_bytes(repo);
    IndexLock lock(repo);
    auto result = unstage_hunk(repo.path(), "f.txt", 0, shown);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "git apply (reverse) hunk 0 of f.txt");
    EXPECT_EQ(index_bytes(repo), index_before);
}

TEST(HunkOps, PatternCharactersInAPathMatchOnlyThatFile) {
    TempRepo repo;
    for (const char* name : {"a*", "ab", "a?", "[a]", "a"}) repo.write(name, numbered());
    repo.git("add -A");
    repo.git("commit -q -m base");
    for (const char* name : {"a*", "ab", "a?", "[a]", "a"}) repo.write(name, numbered({{5, "five"}}));

    ASSERT_TRUE(stage_hunk(repo.path(), "a*", 0, shown_hunk(repo, "a*", false, 0)).has_value());
    EXPECT_EQ(staged_names(repo), "M\ta*\n");
    ASSERT_TRUE(unstage_hunk(repo.path(), "a*", 0, shown_hunk(repo, "a*", true, 0)).has_value());
    EXPECT_EQ(staged_names(repo), "");
    ASSERT_TRUE(discard_hunk_in_worktree(repo.path(), "a?", 0, shown_hunk(repo, "a?", false, 0)).has_value());
    ASSERT_TRUE(discard_path(repo.path(), "[a]").has_value());
    EXPECT_EQ(repo.git("diff --name-only"), "a\na*\nab\n");
}

TEST(HunkOps, NewAndDeletedFilesMoveWhole) {
    TempRepo repo;
    repo.commit_file("gone.txt", "gone\n", "base");
    repo.commit_file("staged-gone.txt", "staged gone\n", "more");
    repo.write("new.txt", "one\ntwo\n");
    repo.write("staged-new.txt", "staged\n");
    repo.git("add staged-new.txt");
    repo.git("rm -q staged-gone.txt");
    std::filesystem::remove(repo.path() / "gone.txt");

    const auto at = repo.path();
    ASSERT_TRUE(stage_hunk(at, "new.txt", 0, shown_hunk(repo, "new.txt", false, 0)).has_value());
    ASSERT_TRUE(stage_hunk(at, "gone.txt", 0, shown_hunk(repo, "gone.txt", false, 0)).has_value());
    ASSERT_TRUE(unstage_hunk(at, "staged-new.txt", 0, shown_hunk(repo, "staged-new.txt", true, 0)).has_value());
    ASSERT_TRUE(unstage_hunk(at, "staged-gone.txt", 0, shown_hunk(repo, "staged-gone.txt", true, 0)).has_value());
    EXPECT_EQ(status_of(repo), "D  gone.txt\nA  new.txt\n D staged-gone.txt\n?? staged-new.txt\n");

    ASSERT_TRUE(
        discard_hunk_in_worktree(at, "staged-gone.txt", 0, shown_hunk(repo, "staged-gone.txt", false, 0)).has_value());
    EXPECT_EQ(repo.read("staged-gone.txt"), "staged gone\n");
    EXPECT_EQ(status_of(repo), "D  gone.txt\nA  new.txt\n?? staged-new.txt\n");
}

// Texts the snapshot converts (bytes that are not UTF-8, a missing final line feed, CRLF) still give
// the identity the operation computes.
TEST(HunkOps, ShownIdentityMatchesForAwkwardLineTexts) {
    TempRepo repo;
    repo.commit_file("latin1.txt", "caf\xe9\nx\n", "base");
    repo.commit_file("no-eol.txt", "a\nb", "more");
    repo.commit_file("crlf.txt", "a\r\nb\r\n", "crlf");
    repo.write("latin1.txt", "caf\xe9!\nx\n");
    repo.write("no-eol.txt", "a\nc");
    repo.write("crlf.txt", "a\r\nc\r\n");
    for (const char* name : {"latin1.txt", "no-eol.txt", "crlf.txt"})
        ASSERT_TRUE(stage_hunk(repo.path(), name, 0, shown_hunk(repo, name, false, 0)).has_value()) << name;
    EXPECT_EQ(repo.git("diff --name-only"), "");
    for (const char* name : {"latin1.txt", "no-eol.txt", "crlf.txt"})
        ASSERT_TRUE(unstage_hunk(repo.path(), name, 0, shown_hunk(repo, name, true, 0)).has_value()) << name;
    EXPECT_EQ(staged_names(repo), "");
    for (const char* name : {"latin1.txt", "no-eol.txt", "crlf.txt"})
        ASSERT_TRUE(discard_hunk_in_worktree(repo.path(), name, 0, shown_hunk(repo, name, false, 0)).has_value())
            << name;
    EXPECT_EQ(status_of(repo), "");
    EXPECT_EQ(repo.read("no-eol.txt"), "a\nb");
}

TEST(DiscardPath, RestoresTrackedFilesAndRemovesUntrackedOnes) {
    TempRepo repo;
    repo.commit_file("f.txt", "one\n", "base");
    repo.write("f.txt", "staged\n");
    repo.git("add f.txt");
    repo.write("f.txt", "unstaged\n");
    repo.write("untracked.txt", "u\n");
    std::filesystem::create_symlink("nowhere", repo.path() / "dangling");

    for (const char* name : {"f.txt", "untracked.txt", "dangling", "never-existed"})
        ASSERT_TRUE(discard_path(repo.path(), name).has_value()) << name;
    EXPECT_EQ(repo.read("f.txt"), "staged\n");
    EXPECT_EQ(status_of(repo), "M  f.txt\n");
    EXPECT_FALSE(std::filesystem::is_symlink(repo.path() / "dangling"));
}

TEST(ApplyFilters, DeltaChoice) {
    HunkFilter filter{"dir/file"};
    git_diff_delta delta{};
    struct Case {
        const char* old_path;
        const char* new_path;
        int verdict;
    };
    for (auto [old_path, new_path, verdict] : {Case{"dir/file", "dir/file", apply_this},
                                               {"dir//file", nullptr, apply_this},
                                               {"other", "dir/file", apply_this},
                                               {"dir/file", "other", apply_this},
                                               {"dir/fil", "dir/file2", skip_this},
                                               {nullptr, nullptr, skip_this}}) {
        delta.old_file.path = old_path;
        delta.new_file.path = new_path;
        EXPECT_EQ(delta_path_filter(filter, &delta), verdict);
    }
    EXPECT_EQ(delta_path_filter(filter, nullptr), skip_this);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST(HunkOps, OnAnUnbornBranchFilesComeAndGoWhole) {
    testing::TempRepo repo;
    repo.write("dir/inner/new.txt", "one\ntwo\n");
    repo.write("other.txt", "other\n");
    const auto at = repo.path();
    ASSERT_TRUE(stage_hunk(at, "dir/inner/new.txt", 0, shown_hunk(repo, "dir/inner/new.txt", false, 0)).has_value());
    EXPECT_EQ(testing::status_of(repo), "A  dir/inner/new.txt\n?? other.txt\n");
    ASSERT_TRUE(unstage_hunk(at, "dir/inner/new.txt", 0, shown_hunk(repo, "dir/inner/new.txt", true, 0)).has_value());
    EXPECT_EQ(testing::status_of(repo), "?? dir/inner/new.txt\n?? other.txt\n");
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A filter that changes the file's size (eol=crlf, a clean filter): after its only hunk is staged,
// neither git nor the snapshot lists the file as changed in the work tree.
TEST(HunkOps, StagingAHunkThroughASizeChangingFilterLeavesNoPhantomChange) {
    struct Case {
        std::string_view name;
        std::string attributes;
        std::string config;
    };
    const Case cases[] = {
        {"eol=crlf", "*.txt text eol=crlf\n", "true"},
        {"clean filter", "*.txt filter=strip\n",
         "git config filter.strip.clean " + single_quoted("sed s/X//") +
             " && git config filter.strip.smudge cat"},
    };
    for (const Case& c : cases) {
        testing::TempRepo repo;
        ASSERT_EQ(testing::run_in(repo.path(), c.config).status, 0) << c.name;
        repo.commit_file(".gitattributes", c.attributes, "attributes");
        repo.commit_file("f.txt", "one\ntwo\nthree\n", "base");
        repo.git("rm -q --cached f.txt");
        repo.git("commit -q -m gone");
        repo.git("reset -q --hard HEAD~1");  // checked out through the filter
        repo.write("f.txt", c.name == "eol=crlf" ? "one\r\nTWO\r\nthree\r\n" : "one\nTWOX\nthree\n");
        ASSERT_TRUE(stage_hunk(repo.path(), "f.txt", 0, shown_hunk(repo, "f.txt", false, 0)).has_value()) << c.name;
        EXPECT_EQ(testing::status_of(repo), "M  f.txt\n") << c.name;
        auto loaded = load_repository_snapshot(repo.path());
        ASSERT_TRUE(loaded.has_value());
        EXPECT_TRUE(loaded->snapshot.unstaged.empty()) << c.name;
        EXPECT_EQ(repo.git("show :f.txt"), "one\nTWO\nthree\n") << c.name;
    }
}

}  // namespace
}  // namespace tarvel
