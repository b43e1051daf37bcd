// A commit's message comes out byte for byte as `git commit -m` makes it under each commit.cleanup
// setting, and is refused where git refuses it. Each case runs git on one repository and ours on a
// twin with the same settings.
#include "git/local_ops.hpp"

#include "git/shell_quote.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tarvel {
namespace {

using testing::head_message;
using testing::index_bytes;
using testing::TempRepo;

struct Twins {
    TempRepo git_side;
    TempRepo ours;
    explicit Twins(const std::string& settings) {
        for (const TempRepo* repo : {&git_side, &ours}) {
            repo->commit_file("a", "a\n", "base");
            repo->write("a", "changed\n");
            repo->git("add a");
            // Last: with some settings git refuses every further command.
            if (!settings.empty()) repo->git(settings);
        }
    }
};

constexpr std::string_view empty_refusal = "Aborting commit due to empty commit message.";

TEST(CommitMessage, IsCleanedAsGitCommitCleansAMessageGivenWithM) {
    struct Case {
        std::string_view settings;  // git config commands, joined with " && git "
        std::string message;
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {"", "Fix the parser", {}},
        {"", "  indented subject  \n\n\n\nbody line\t \n\n\nsecond paragraph\r\n\n", {}},
        {"", "\n \n\tsubject after blank lines", {}},
        {"", "form feed and vertical tab are text\f\v", {}},
        {"", "# not a comment when only white space is cleaned\nbody", {}},
        {"config commit.cleanup whitespace", "subject   \n\n\n", {}},
        {"config commit.cleanup default", "# kept with -m\nsubject", {}},
        {"config commit.cleanup scissors", "subject\n# ------------------------ >8 ------------------------\nkept", {}},
        {"config commit.cleanup strip", "# dropped\nsubject\n\n#dropped too\nbody  ", {}},
        {"config commit.cleanup strip && git config core.commentChar ';'", "; dropped\n# kept", {}},
        {"config commit.cleanup strip && git config core.commentChar auto", "# kept: auto picks another\nsubject", {}},
        {"config commit.cleanup verbatim", "  as typed  \n\n\n", {}},
        {"config commit.cleanup verbatim", "   ", {}},
        {"", "", empty_refusal},
        {"", " \t\r\n\n", empty_refusal},
        {"", "Signed-off-by: A <a@x>\n", empty_refusal},
        {"config commit.cleanup strip", "# only a comment", empty_refusal},
        {"config commit.cleanup verbatim", "", empty_refusal},
        {"config commit.cleanup bogus", "subject", "Invalid cleanup mode bogus"},
        {"config core.commentChar ab", "subject", "core.commentChar should only be one character"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.settings) + " | " + single_quoted(c.message);
        Twins twins(c.settings.empty() ? "" : std::string(c.settings));
        const std::string head = twins.ours.read(".git/refs/heads/main");
        const std::string index = index_bytes(twins.ours);
        const int git_status = twins.git_side.git_result("commit -q -m " + single_quoted(c.message)).status;
        auto result = commit_index(twins.ours.path(), c.message);
        if (c.refusal) {
            EXPECT_NE(git_status, 0) << name;
            ASSERT_FALSE(result.has_value()) << name;
            EXPECT_EQ(result.error().outermost_text(), *c.refusal) << name;
            EXPECT_EQ(twins.ours.read(".git/refs/heads/main"), head) << name;
            EXPECT_EQ(index_bytes(twins.ours), index) << name;
            continue;
        }
        ASSERT_EQ(git_status, 0) << name;
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().chain_text();
        EXPECT_EQ(head_message(twins.ours), head_message(twins.git_side)) << name;
    }
}

TEST(CommitMessage, StageAndCommitCleansAndRefusesAsCommitDoes) {
    Twins twins("config commit.cleanup strip");
    twins.ours.write("a", "again\n");
    twins.git_side.write("a", "again\n");
    ASSERT_EQ(twins.git_side.git_result("commit -q -a -m " + single_quoted("# note\nsubject  \n\n\n")).status, 0);
    auto made = stage_all_and_commit(twins.ours.path(), "# note\nsubject  \n\n\n");
    ASSERT_TRUE(made.has_value()) << made.error().error.chain_text();
    EXPECT_EQ(head_message(twins.ours), head_message(twins.git_side));

    twins.ours.write("a", "once more\n");
    const std::string index = index_bytes(twins.ours);
    auto refused = stage_all_and_commit(twins.ours.path(), "# nothing but a comment\n");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().step, StageCommitFailure::Step::Commit);
    EXPECT_EQ(refused.error().error.outermost_text(), empty_refusal);
    EXPECT_EQ(index_bytes(twins.ours), index);
}

// git signs or fails; an unsigned commit would be made silently, so none is made.
TEST(CommitMessage, SigningAskedForRefusesTheCommitAndChangesNothing) {
    struct Case {
        std::string_view setting;
        bool refused;
    };
    for (auto [setting, refused] : {Case{"true", true}, {"yes", true}, {"1", true}, {"false", false}}) {
        for (bool stage_all : {false, true}) {
            const std::string name = std::string(setting) + (stage_all ? ", stage all" : "");
            TempRepo repo;
            repo.commit_file("a", "a\n", "base");
            repo.git("config commit.gpgsign " + std::string(setting));
            repo.write("a", "changed\n");
            if (!stage_all) repo.git("add a");
            const std::string head = repo.git("rev-parse HEAD");
            const std::string index = index_bytes(repo);
            std::optional<std::string> failure;
            if (stage_all) {
                auto result = stage_all_and_commit(repo.path(), "subject");
                if (!result) failure = result.error().error.outermost_text();
            } else {
                auto result = commit_index(repo.path(), "subject");
                if (!result) failure = result.error().outermost_text();
            }
            if (!refused) {
                EXPECT_FALSE(failure) << name << ": " << failure.value_or("");
                continue;
            }
            ASSERT_TRUE(failure) << name;
            EXPECT_EQ(*failure,
                      "commit.gpgsign is set, and Tarvel does not sign commits: make this commit with git commit")
                << name;
            EXPECT_EQ(repo.git("rev-parse HEAD"), head) << name;
            EXPECT_EQ(index_bytes(repo), index) << name;
        }
    }
}

}  // namespace
}  // namespace tarvel
