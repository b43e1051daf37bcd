// Configured filter drivers run as git runs them, so the index holds what git would store.
#include "git/filter_driver.hpp"
#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

// Each %f becomes the path in single quotes. An embedded quote closes the quoting, adds an escaped
// quote and reopens it. %% becomes a single %, and other sequences such as %d pass through
// unchanged.
TEST(FilterCommand, PercentFBecomesTheQuotedPath) {
    EXPECT_EQ(expand_filter_command("clean %f", "a b.cfg"), "clean 'a b.cfg'");
    EXPECT_EQ(expand_filter_command("x %f %f", "it's"), "x 'it'\\''s' 'it'\\''s'");
    EXPECT_EQ(expand_filter_command("100%% %d", "p"), "100% %d");
}

// `*.cfg` goes through a driver that redacts secrets and puts the path it was given first.
struct Redacting : ::testing::Test {
    TempRepo repo;
    void SetUp() override {
        // The clean command prints the path it was given before redacting, so the stored blob
        // shows exactly which path the driver received; smudge is a plain cat.
        repo.commit_file(".gitattributes", "*.cfg filter=redact\n", "attributes");
        // The command is single-quoted so git config stores it whole as one value.
        repo.git("config filter.redact.clean " + single_quoted("echo %f; sed s/secret/REDACTED/"));
        repo.git("config filter.redact.smudge cat");
    }
    // What `git add` stores for the same file, from a copy of the repository.
    std::string git_would_store(const std::string& path) const {
        // git add runs on a recursive copy, so the reference answer never touches the repository
        // under test.
        TempDir scratch;
        std::filesystem::copy(repo.path(), scratch.path() / "copy", std::filesystem::copy_options::recursive);
        testing::run_in(scratch.path() / "copy", "git add -- " + single_quoted(path));
        return testing::run_in(scratch.path() / "copy", "git show :" + single_quoted(path)).output;
    }
};

TEST_F(Redacting, StagingStageAllAndStashStoreTheCleanedContent) {
    // A path with a space and an apostrophe exercises the quoting of %f.
    const std::string path = "it's a.cfg";
    repo.write(path, "password=secret\n");
    const std::string expected = git_would_store(path);
    ASSERT_EQ(expected, "it's a.cfg\npassword=REDACTED\n");

    ASSERT_TRUE(stage_path(repo.path(), path).has_value());
    EXPECT_EQ(repo.git("show :" + single_quoted(path)), expected);
    // Unstaging first makes stage_all_paths store the file again through the driver.
    repo.git("reset -q");
    ASSERT_TRUE(stage_all_paths(repo.path()).has_value());
    EXPECT_EQ(repo.git("show :" + single_quoted(path)), expected);
    // Committing makes the next edit a change for the stash to save.
    ASSERT_TRUE(commit_index(repo.path(), "config").has_value());

    repo.write(path, "password=secret2\n");
    ASSERT_TRUE(save_stash(repo.path(), "m").has_value());
    // The stash holds secret2 redacted, so stash save also ran the clean command.
    EXPECT_EQ(repo.git("show " + single_quoted("stash@{0}:" + path)), "it's a.cfg\npassword=REDACTED2\n");
}

// A driver marked required but with no clean command, and a clean command that exits with failure,
// must each make both staging calls fail and leave the index bytes untouched.
TEST_F(Redacting, ARequiredDriverWithoutACommandOrAFailingCommandRefuses) {
    struct Case {
        std::string_view name;
        std::string config;
    };
    const Case cases[] = {
        {"required without clean", "config --unset filter.redact.clean && git config filter.redact.required true"},
        {"failing clean", "config filter.redact.clean false"},
    };
    for (const auto& c : cases) {
        TempRepo fresh;
        fresh.commit_file(".gitattributes", "*.cfg filter=redact\n", "attributes");
        // A working clean command is set first; each case then removes or replaces it.
        fresh.git("config filter.redact.clean cat");
        fresh.git(c.config);
        fresh.write("a.cfg", "password=secret\n");
        const std::string index = index_bytes(fresh);
        // Both staging calls are checked against the same snapshot, since a failed call must leave
        // the index as it was.
        for (auto stage : {std::function([&] { return stage_path(fresh.path(), "a.cfg"); }),
                           std::function([&] { return stage_all_paths(fresh.path()); })}) {
            auto result = stage();
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(index_bytes(fresh), index) << c.name;
        }
    }
}

// The smudge command writes what a checkout puts in the work tree.
TEST(FilterDriver, ACheckoutRunsTheSmudgeCommand) {
    TempRepo repo;
    repo.commit_file(".gitattributes", "*.cfg filter=tag\n", "attributes");
    repo.git("config filter.tag.clean cat");
    // The smudge prefixes every line, so the work-tree file shows the command ran while the index
    // keeps the clean "value\n".
    repo.git("config filter.tag.smudge " + single_quoted("sed 's/^/smudged: /'"));
    repo.git("checkout -q -b other");
    repo.commit_file("a.cfg", "value\n", "config");
    repo.git("checkout -q main");
    ASSERT_TRUE(checkout_branch(repo.path(), "other").has_value());
    EXPECT_EQ(repo.read("a.cfg"), "smudged: value\n");
    EXPECT_EQ(repo.git("show :a.cfg"), "value\n");
}

}  // namespace
}  // namespace tarvel
