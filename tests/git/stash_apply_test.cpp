// Stash apply gives what `git stash apply` gives on a copy of the same repository, staged changes
// of other files included; what it cannot do cleanly it refuses before any file changes, or says
// what it did.
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/shell_quote.hpp"
#include "git/stash_ops.hpp"

#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;

// What an apply leaves: status, index entries and every work-tree file's bytes.
std::string outcome_of(const std::filesystem::path& dir) {
    return run_in(dir,
                  "git status --porcelain -uall && git ls-files -s --stage && "
                  "find . -path ./.git -prune -o -type f -print | sort | while read f; do echo \"== $f\"; cat \"$f\"; "
                  "done")
        .output;
}

std::filesystem::path copy_into(const TempDir& into, const TempRepo& repo) {
    run_in(into.path(), "cp -a " + single_quoted(repo.path_text() + "/.") + " .");
    return into.path();
}

struct Case {
    std::string_view name;
    std::function<void(const TempRepo&)> arrange;  // leaves stash@{0} and the state to apply it in
};

void base(const TempRepo& r) {
    r.commit_file("a.txt", "a\n", "a");
    r.commit_file("b.txt", "b\n", "b");
    r.commit_file("d/c.txt", "c\n", "c");
}

TEST(ApplyStash, GivesWhatGitStashApplyGives) {
    const Case cases[] = {
        {"modified, deleted and new files",
         [](const TempRepo& r) {
             base(r);
             r.write("a.txt", "stashed a\n");
             std::filesystem::remove(r.path() / "d/c.txt");
             r.write("n.txt", "new\n");
             r.git("add n.txt");
             r.git("stash -q");
         }},
        {"untracked files stashed with -u",
         [](const TempRepo& r) {
             base(r);
             r.write("b.txt", "stashed b\n");
             r.write("u/u.txt", "untracked\n");
             r.git("stash -q -u");
         }},
        {"a later commit changed another file",
         [](const TempRepo& r) {
             base(r);
             r.write("a.txt", "stashed a\n");
             r.git("stash -q");
             r.commit_file("b.txt", "committed b\n", "later");
         }},
        {"a staged change of another file",
         [](const TempRepo& r) {
             base(r);
             r.write("a.txt", "stashed a\n");
             r.git("stash -q");
             r.write("b.txt", "staged b\n");
             r.git("add b.txt");
             r.write("n.txt", "staged new\n");
             r.git("add n.txt");
         }},
        {"a staged change and an unstaged one of other files",
         [](const TempRepo& r) {
             base(r);
             r.write("a.txt", "stashed a\n");
             r.write("s.txt", "stashed new\n");
             r.git("add s.txt");
             r.git("stash -q");
             r.write("b.txt", "staged b\n");
             r.git("add b.txt");
             r.write("d/c.txt", "unstaged c\n");
         }},
        {"an executable file and a link",
         [](const TempRepo& r) {
             base(r);
             r.write("x.sh", "run\n");
             r.git("add x.sh");
             r.git("update-index --chmod=+x x.sh");
             std::filesystem::create_symlink("a.txt", r.path() / "l");
             r.git("add l");
             r.git("stash -q");
             r.git("checkout -q -- .");
         }},
    };
    for (const Case& c : cases) {
        TempRepo repo;
        c.arrange(repo);
        TempDir copy;
        const auto git_side = copy_into(copy, repo);
        ASSERT_EQ(run_in(git_side, "git stash apply -q").status, 0) << c.name;
        auto applied = apply_stash(repo.path(), 0);
        ASSERT_TRUE(applied.has_value()) << c.name << ": " << applied.error().chain_text();
        EXPECT_EQ(outcome_of(repo.path()), outcome_of(git_side)) << c.name;
        EXPECT_EQ(run_in(repo.path(), "test -x x.sh || echo plain").output,
                  run_in(git_side, "test -x x.sh || echo plain").output)
            << c.name;
        EXPECT_EQ(repo.git("stash list --format=%gs"), run_in(git_side, "git stash list --format=%gs").output);
    }
}

TEST(ApplyStash, AStagedChangeOfAFileTheStashChangesIsRefusedClearly) {
    TempRepo repo;
    base(repo);
    repo.write("a.txt", "stashed a\n");
    repo.write("b.txt", "stashed b\n");
    repo.git("stash -q");
    repo.write("a.txt", "staged a\n");
    repo.git("add a.txt");
    const std::string index_before = index_bytes(repo);
    const std::string before = outcome_of(repo.path());

    auto result = apply_stash(repo.path(), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(),
              "stash@{0} changes a.txt, which has staged changes: commit or unstage them first");
    EXPECT_FALSE(result.error().stale());
    EXPECT_EQ(index_bytes(repo), index_before);
    EXPECT_EQ(outcome_of(repo.path()), before);
}

// The conflict is written as git writes it, and the failure says so: the screen has to reload.
TEST(ApplyStash, AConflictSaysTheMarkersWereWrittenAndAsksForAReload) {
    TempRepo repo;
    base(repo);
    repo.write("a.txt", "stashed\n");
    repo.write("b.txt", "stashed b\n");
    repo.git("stash -q");
    repo.commit_file("a.txt", "committed\n", "conflicting");
    TempDir copy;
    const auto git_side = copy_into(copy, repo);
    ASSERT_NE(run_in(git_side, "git stash apply -q 2>/dev/null").status, 0);

    auto result = apply_stash(repo.path(), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "stash@{0} applied with conflicts in a.txt: markers written");
    EXPECT_TRUE(result.error().stale());
    EXPECT_EQ(outcome_of(repo.path()), outcome_of(git_side));
}

// A required smudge filter that fails stops the apply or the discard before any file is written.
TEST(FailingSmudge, LeavesEveryFileAsItWasAndNamesTheFilter) {
    const auto arrange = [](const TempRepo& r) {
        r.commit_file(".gitattributes", "*.cfg filter=vault\n", "attributes");
        r.git("config filter.vault.clean cat");
        r.git("config filter.vault.smudge cat");
        r.commit_file("a.cfg", "one\n", "config");
        r.commit_file("b.txt", "b\n", "b");
    };
    struct Op {
        std::string_view name;
        std::function<void(const TempRepo&)> before;  // with the filter still working
        std::function<std::expected<void, ErrorChain>(const TempRepo&)> run;
    };
    const Op ops[] = {
        {"stash apply",
         [](const TempRepo& r) {
             r.write("a.cfg", "stashed\n");
             r.write("b.txt", "stashed b\n");
             r.git("stash -q");
         },
         [](const TempRepo& r) { return apply_stash(r.path(), 0); }},
        {"file discard", [](const TempRepo& r) { r.write("a.cfg", "mine\n"); },
         [](const TempRepo& r) { return discard_path(r.path(), "a.cfg"); }},
    };
    for (const Op& op : ops) {
        TempRepo repo;
        arrange(repo);
        op.before(repo);
        repo.git("config filter.vault.smudge false");
        repo.git("config filter.vault.required true");
        const std::string index_before = index_bytes(repo);
        const std::string before = outcome_of(repo.path());

        auto result = op.run(repo);
        ASSERT_FALSE(result.has_value()) << op.name;
        EXPECT_EQ(result.error().outermost_text(), "filter 'vault' failed on a.cfg") << op.name;
        EXPECT_EQ(index_bytes(repo), index_before) << op.name;
        EXPECT_EQ(outcome_of(repo.path()), before) << op.name;
    }
}

// git stores the file unfiltered when a filter that is not required fails; the refusal is kept (a
// redacting filter keeps a secret out), and it names the filter.
TEST(FailingClean, RefusesAndNamesTheFilter) {
    TempRepo repo;
    repo.commit_file(".gitattributes", "*.cfg filter=redact\n", "attributes");
    repo.git("config filter.redact.clean false");
    repo.write("a.cfg", "password=secret\n");
    const std::string index_before = index_bytes(repo);
    for (auto stage : {std::function([&] { return stage_path(repo.path(), "a.cfg"); }),
                       std::function([&] { return stage_all_paths(repo.path()); })}) {
        auto result = stage();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().outermost_text(), "filter 'redact' failed on a.cfg");
        EXPECT_EQ(index_bytes(repo), index_before);
    }
}

}  // namespace
}  // namespace tarvel
