// An edit made in the index's own second stays visible to git after any index this program writes,
// as after the same operation done by git: git still lists it and still refuses to check out over it.
#include "git/branch_ops.hpp"
#include "git/hunk_ops.hpp"
#include "git/local_ops.hpp"
#include "git/stash_ops.hpp"
#include "support/racy_edit.hpp"
#include "support/repo_checks.hpp"
#include "support/shown_hunk.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::copy_repository;
using testing::EditTime;
using testing::make_racy_edit;
using testing::run_in;
using testing::shown_hunk;
using testing::TempDir;
using testing::TempRepo;

// a.txt committed, and changed on the branch "other"; c.txt with a staged change; d.txt and e.txt
// with one unstaged change each; b.txt new; a stash of f.txt; a branch "same" at HEAD.
void make_repository(const TempRepo& repo) {
    repo.write("a.txt", "one\n");
    repo.write("c.txt", "base\n");
    repo.write("d.txt", "d\n");
    repo.write("e.txt", "e\n");
    repo.write("f.txt", "f\n");
    repo.git("add .");
    repo.git("commit -q -m i");
    repo.git("checkout -q -b other");
    repo.write("a.txt", "xyz\n");
    repo.git("commit -q -a -m other");
    repo.git("checkout -q main");
    repo.git("branch same");
    repo.write("f.txt", "f\nf2\n");
    repo.git("stash push -q -- f.txt");
    repo.write("c.txt", "base\nc2\n");
    repo.git("add c.txt");
    repo.write("d.txt", "d\nd2\n");
    repo.write("e.txt", "e\ne2\n");
    repo.write("b.txt", "new\n");
}

struct Case {
    const char* name;
    std::function<std::expected<void, ErrorChain>(const std::filesystem::path&)> tarvel;
    const char* git;  // the same operation done by git
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string state_after(const std::filesystem::path& dir) {
    std::string state;
    // In this order: the checkout comes last, and must be refused over the edit, which stays in place.
    for (const char* command : {"git status --porcelain -uall", "git show stash@{0}:a.txt", "git show HEAD:a.txt",
                                "git checkout -q other 2>/dev/null; echo $?; cat a.txt"})
        state += std::string(command) + ":\n" + run_in(dir, command).output;
    return state;
}

class RacyEdit : public ::testing::TestWithParam<std::tuple<Case, EditTime>> {};

TEST_P(RacyEdit, StaysVisibleToGitAsAfterGitsOwnOperation) {
    const auto& [operation, when] = GetParam();
    TempRepo repo;
    make_repository(repo);
    TempDir by_git;
    copy_repository(repo.path(), by_git.path());
    make_racy_edit(repo.path(), "a.txt", "two\n", when);
    make_racy_edit(by_git.path(), "a.txt", "two\n", when);

    auto done = operation.tarvel(repo.path());
    ASSERT_TRUE(done.has_value()) << outermost_text(done.error());
    ASSERT_EQ(run_in(by_git.path(), operation.git).status, 0) << operation.git;
    EXPECT_EQ(state_after(repo.path()), state_after(by_git.path()));
}

std::expected<void, ErrorChain> stage_commit(const std::filesystem::path& at) {
    auto committed = stage_all_and_commit(at, "all");
    if (!committed) return std::unexpected(std::move(committed.error().error));
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    EveryIndexWrite, RacyEdit,
    ::testing::Combine(
        ::testing::Values(
            Case{"stage_path", [](const auto& at) { return stage_path(at, "b.txt"); }, "git add b.txt"},
            Case{"unstage_path", [](const auto& at) { return unstage_path(at, "c.txt"); }, "git reset -q -- c.txt"},
            Case{"stage_all", [](const auto& at) { return stage_all_paths(at); }, "git add -A"},
            Case{"reset_index", [](const auto& at) { return reset_index(at); }, "git reset -q"},
            Case{"stage_hunk",
                 [](const auto& at) { return stage_hunk(at, "d.txt", 0, shown_hunk(at, "d.txt", false, 0)); },
                 "git add d.txt"},
            Case{"unstage_hunk",
                 [](const auto& at) { return unstage_hunk(at, "c.txt", 0, shown_hunk(at, "c.txt", true, 0)); },
                 "git reset -q -- c.txt"},
            Case{"discard_path", [](const auto& at) { return discard_path(at, "e.txt"); }, "git checkout -- e.txt"},
            Case{"save_stash", [](const auto& at) { return testing::without_value(save_stash(at, "saved")); },
                 "git stash push -q -m saved"},
            Case{"apply_stash", [](const auto& at) { return apply_stash(at, 0); }, "git stash apply -q"},
            Case{"checkout_branch", [](const auto& at) { return checkout_branch(at, "same"); },
                 "git checkout -q same"},
            Case{"stage_commit", stage_commit, "git add -A && git commit -q -m all"}),
        ::testing::Values(EditTime::AfterIndex, EditTime::EntryTime)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == EditTime::AfterIndex ? "_AfterIndex" : "_EntryTime");
    });

}  // namespace
}  // namespace tarvel
