// A repository that is there but cannot be opened says why, in git's words, the same way to every
// caller: the open itself, the load, a one-file operation and the headless stage-and-commit.
#include "git/local_ops.hpp"
#include "git/repository_access.hpp"
#include "git/snapshot_loader.hpp"

#include "support/temp_repo.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <regex>

namespace tarvel {
namespace {

using testing::TempRepo;

// What git says of the repository, without "fatal: " and with its lines joined as one.
std::string git_refusal(const TempRepo& repo) {
    const auto result = repo.git_result("status --porcelain 2>&1");
    EXPECT_NE(result.status, 0) << "git refuses too";
    std::string text = result.output;
    if (text.starts_with("fatal: ")) text.erase(0, 7);
    return text;
}

struct Refusal {
    std::string name;
    std::function<void(const TempRepo&)> damage;
    // What we say first (the status line), from what git said; and a part of the rest.
    std::function<std::string(const TempRepo&, const std::string& git_said)> first_line;
    std::string also_told;
};

std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(RepositoryRefusal, EachCauseIsNamedInGitsWordsToEveryCaller) {
    const Refusal refusals[] = {
        {"config syntax error",
         [](const TempRepo& r) { r.write(".git/config", r.read(".git/config") + "[core\n\tbad"); },
         [](const TempRepo& r, const std::string& said) {
             std::smatch line;
             EXPECT_TRUE(std::regex_search(said, line, std::regex("bad config line ([0-9]+) in file .git/config")))
                 << said;
             return fmt::format("bad config line {} in file {}/.git/config", line[1].str(), r.path_text());
         },
         "missing ']'"},
        {"HEAD missing", [](const TempRepo& r) { std::filesystem::remove(r.path() / ".git/HEAD"); },
         [](const TempRepo&, const std::string& said) { return first_line_of(said); }, ".git/HEAD is missing"},
        {"HEAD holding garbage", [](const TempRepo& r) { r.write(".git/HEAD", "garbage\n"); },
         [](const TempRepo&, const std::string& said) { return first_line_of(said); },
         "holds neither a reference nor a commit id"},
        {"refStorage extension",
         [](const TempRepo& r) {
             r.git("config core.repositoryformatversion 1");
             r.git("config extensions.refStorage reftable");
         },
         [](const TempRepo&, const std::string& said) {
             EXPECT_EQ(said, "unknown repository extension found:\n\trefstorage\n");
             return std::string("unknown repository extension found: refstorage");
         },
         "extensions.refstorage"},
        {"an extension of the future",
         [](const TempRepo& r) {
             r.git("config core.repositoryformatversion 1");
             r.git("config extensions.timeTravel yes");
         },
         [](const TempRepo&, const std::string& said) {
             EXPECT_EQ(said, "unknown repository extension found:\n\ttimetravel\n");
             return std::string("unknown repository extension found: timetravel");
         },
         "extensions.timetravel"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        TempRepo repo;
        repo.commit_file("a.txt", "a\n", "first");
        repo.write("a.txt", "changed\n");
        refusal.damage(repo);
        const std::string expected = refusal.first_line(repo, git_refusal(repo));

        const auto refused = refused_repository(repo.path());
        ASSERT_TRUE(refused) << load_repository_snapshot(repo.path()).error().chain_text();
        EXPECT_EQ(refused->outermost_text(), expected);
        EXPECT_NE(refused->chain_text().find(refusal.also_told), std::string::npos) << refused->chain_text();
        EXPECT_EQ(refused_repository(repo.path() / "a.txt")->outermost_text(), expected) << "from a path inside it too";

        const auto loaded = load_repository_snapshot(repo.path());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), *refused);
        const auto staged = stage_path(repo.path(), "a.txt");
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), *refused);
        const auto committed = stage_all_and_commit(repo.path(), "message");
        ASSERT_FALSE(committed);
        EXPECT_EQ(committed.error().error, *refused);
    }
}

TEST(RepositoryRefusal, AnotherUsersRepositoryIsDubiousWithGitsHint) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing the repository to another user needs root";
    TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    ASSERT_EQ(testing::run_in(repo.path(), "chown -R nobody .").status, 0);
    const std::string said = git_refusal(repo);
    const auto refused = refused_repository(repo.path());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->outermost_text(), first_line_of(said));
    EXPECT_EQ(refused->outermost_text(), fmt::format("detected dubious ownership in repository at '{}'", repo.path_text()));
    const std::string hint = fmt::format("git config --global --add safe.directory {}", repo.path_text());
    EXPECT_NE(said.find(hint), std::string::npos) << said;
    EXPECT_NE(refused->chain_text().find(hint), std::string::npos) << refused->chain_text();
    const auto staged = stage_path(repo.path(), "a.txt");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), *refused);
}

TEST(RepositoryRefusal, NoRepositoryAtAllIsNoRefusal) {
    testing::TempDir empty;
    EXPECT_FALSE(refused_repository(empty.path()));
    const auto loaded = load_repository_snapshot(empty.path());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(is_missing_repository(loaded.error()));
    // A readable repository opens, a HEAD naming a commit by its id too (detached).
    TempRepo repo;
    const std::string id = repo.commit_file("a.txt", "a\n", "first");
    repo.write(".git/HEAD", id + "\n");
    EXPECT_FALSE(refused_repository(repo.path()));
    EXPECT_TRUE(load_repository_snapshot(repo.path()));
}

}  // namespace
}  // namespace tarvel
