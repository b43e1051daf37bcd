// git's hooks for commit and checkout run as git runs them (order, arguments, environment, the
// hooks folder), and a hook that refuses refuses the operation, its output shown cleaned. Each case
// is run on two copies of one repository: git's own command on one, ours on the other.
#include "git/branch_ops.hpp"
#include "git/local_ops.hpp"

#include "git/shell_quote.hpp"
#include "support/repo_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::head_message;
using testing::index_bytes;
using testing::run_in;
using testing::status_of;
using testing::TempDir;
using testing::TempRepo;
using testing::trimmed;

using Outcome = std::expected<void, ErrorChain>;

void install_hook(const TempRepo& repo, const std::string& folder, const std::string& name, const std::string& body) {
    repo.write(folder + "/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(repo.path() / folder / name, std::filesystem::perms::owner_all);
}

// Each hook notes its name, arguments and the environment git gives it, in the order they run.
constexpr std::string_view logging_hook =
    "printf '%s|%s|%s|%s|%s|%s|%s\\n' \"$(basename \"$0\")\" \"$*\" \"$(pwd)\" \"${GIT_INDEX_FILE-none}\" "
    "\"${GIT_EDITOR-none}\" \"${GIT_PREFIX-none}|${GIT_DIR-none}\" \"${GIT_AUTHOR_DATE+dated}\" "
    ">> \"$(git rev-parse --absolute-git-dir)/../hook-log\"\n";

constexpr const char* every_hook[] = {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-checkout"};

struct TwoCopies {
    TempDir dir;
    TempRepo mine;
    std::filesystem::path theirs = dir.path() / "theirs";
    TwoCopies(const std::function<void(const TempRepo&)>& arrange) {
        mine.commit_file("a", "a\n", "base");
        mine.git("branch other");
        arrange(mine);
        run_in(dir.path(), "cp -a " + single_quoted(mine.path_text()) + " theirs");
    }
    std::string git_theirs(const std::string& args) const { return run_in(theirs, "git " + args).output; }
    int git_theirs_status(const std::string& args) const { return run_in(theirs, "git " + args).status; }
    // The log with each copy's own path taken out. `git commit -a` stages into the file it holds
    // as its lock; ours is a copy of its own beside the index.
    std::string log_of(const std::filesystem::path& repo) const {
        auto log = run_in(repo, "cat hook-log 2>/dev/null | sed 's/index.tarvel/index.lock/'").output;
        const std::string path = repo.string();
        for (std::size_t at = log.find(path); at != std::string::npos; at = log.find(path)) log.replace(at, path.size(), "<repo>");
        return log;
    }
};

TEST(Hooks, RunInGitsOrderWithGitsArgumentsAndEnvironment) {
    struct Case {
        std::string_view name;
        std::string git_command;
        std::function<Outcome(const std::filesystem::path&)> ours;
    };
    const Case cases[] = {
        {"commit", "commit -q -m msg",
         [](const std::filesystem::path& at) -> Outcome {
             auto result = commit_index(at, "msg");
             if (!result) return std::unexpected(std::move(result.error()));
             return {};
         }},
        {"stage and commit", "commit -q -a -m msg",
         [](const std::filesystem::path& at) -> Outcome {
             auto result = stage_all_and_commit(at, "msg");
             if (!result) return std::unexpected(std::move(result.error().error));
             return {};
         }},
        {"checkout", "checkout -q other", [](const std::filesystem::path& at) { return checkout_branch(at, "other"); }},
        {"create branch", "checkout -q -b new", [](const std::filesystem::path& at) { return create_branch(at, "new"); }},
    };
    for (const Case& c : cases) {
        TwoCopies copies([](const TempRepo& repo) {
            for (const char* hook : every_hook) install_hook(repo, ".git/hooks", hook, std::string(logging_hook));
            repo.write("a", "changed\n");
            if (true) repo.git("add a");
        });
        if (c.name == "stage and commit") {
            copies.mine.git("reset -q");
            copies.git_theirs("reset -q");
        }
        ASSERT_EQ(copies.git_theirs_status(c.git_command), 0) << c.name;
        auto result = c.ours(copies.mine.path());
        ASSERT_TRUE(result) << c.name << ": " << result.error().chain_text();
        EXPECT_EQ(copies.log_of(copies.mine.path()), copies.log_of(copies.theirs)) << c.name;
        EXPECT_NE(copies.log_of(copies.mine.path()), "") << c.name;
    }
}

TEST(Hooks, ARefusingHookRefusesTheCommitAndShowsItsOutputCleaned) {
    struct Case {
        std::string_view hook;
        std::string_view folder;  // core.hooksPath when not .git/hooks
    };
    const Case cases[] = {
        {"pre-commit", ".git/hooks"},
        {"prepare-commit-msg", ".git/hooks"},
        {"commit-msg", ".git/hooks"},
        {"pre-commit", "policy"},
        {"commit-msg", "policy"},
    };
    for (const Case& c : cases) {
        for (bool stage_all : {false, true}) {
            const std::string name = std::string(c.hook) + " in " + std::string(c.folder) + (stage_all ? ", stage all" : "");
            TwoCopies copies([&](const TempRepo& repo) {
                if (c.folder != ".git/hooks") repo.git("config core.hooksPath " + std::string(c.folder));
                install_hook(repo, std::string(c.folder), std::string(c.hook),
                             "printf 'secret found\\033[2J in a\\n' >&2\nexit 1\n");
                repo.write("a", "changed\n");
                if (!stage_all) repo.git("add a");
            });
            ASSERT_NE(copies.git_theirs_status(stage_all ? "commit -q -a -m msg" : "commit -q -m msg"), 0) << name;
            const std::string head = copies.mine.git("rev-parse HEAD");
            const std::string index = index_bytes(copies.mine);
            const std::string status = status_of(copies.mine);
            std::string text;
            if (stage_all) {
                auto result = stage_all_and_commit(copies.mine.path(), "msg");
                ASSERT_FALSE(result.has_value()) << name;
                text = result.error().error.outermost_text();
            } else {
                auto result = commit_index(copies.mine.path(), "msg");
                ASSERT_FALSE(result.has_value()) << name;
                text = result.error().outermost_text();
            }
            EXPECT_EQ(text, "the " + std::string(c.hook) +
                                " hook exited with status 1; the commit was not made: secret found?[2J in a")
                << name;
            EXPECT_EQ(copies.mine.git("rev-parse HEAD"), head) << name;
            EXPECT_EQ(index_bytes(copies.mine), index) << name;
            EXPECT_EQ(status_of(copies.mine), status) << name;
        }
    }
}

TEST(Hooks, WhatTheHooksChangeIsCommittedAsWithGit) {
    for (bool stage_all : {false, true}) {
        TwoCopies copies([](const TempRepo& repo) {
            install_hook(repo, ".git/hooks", "pre-commit", "echo made > generated\ngit add generated\n");
            install_hook(repo, ".git/hooks", "commit-msg", "echo 'Signed-off-by: Hook' >> \"$1\"\n");
            // Not executable: git passes it over.
            repo.write(".git/hooks/prepare-commit-msg", "#!/bin/sh\nexit 1\n");
            repo.write("a", "changed\n");
            repo.git("add a");
        });
        ASSERT_EQ(copies.git_theirs_status(stage_all ? "commit -q -a -m subject" : "commit -q -m subject"), 0);
        auto ok = stage_all ? stage_all_and_commit(copies.mine.path(), "subject\n").has_value()
                            : commit_index(copies.mine.path(), "subject\n").has_value();
        ASSERT_TRUE(ok) << stage_all;
        EXPECT_EQ(copies.mine.git("log -1 --format=%B"), copies.git_theirs("log -1 --format=%B")) << stage_all;
        EXPECT_EQ(copies.mine.git("ls-tree -r HEAD"), copies.git_theirs("ls-tree -r HEAD")) << stage_all;
        EXPECT_EQ(status_of(copies.mine), copies.git_theirs("status --porcelain -uall")) << stage_all;
    }
}

// The hook is handed the message cleaned, ending in a line feed, so what it appends is a line of
// its own and not the end of the subject or of the last trailer.
TEST(Hooks, WhatACommitMsgHookAppendsComesOutAsGitMakesIt) {
    const std::string interpret = "git interpret-trailers --in-place --trailer 'Signed-off-by: P <p@x>' \"$1\"\n";
    const std::string gerrit_echo = "echo 'Change-Id: I123' >> \"$1\"\n";
    struct Case {
        std::string hook;
        std::string message;
        std::string committed;
        std::string_view trailers;  // as `git log --format=%(trailers:only)` lists them
    };
    const Case cases[] = {
        {interpret, "Fix the parser", "Fix the parser\n\nSigned-off-by: P <p@x>\n", "Signed-off-by: P <p@x>\n"},
        {gerrit_echo, "Fix the parser  \n\n\nSigned-off-by: A <a@x>",
         "Fix the parser\n\nSigned-off-by: A <a@x>\nChange-Id: I123\n", "Signed-off-by: A <a@x>\nChange-Id: I123\n"},
        // A subject line and the hook's line: one paragraph, as git makes it.
        {gerrit_echo, "Fix the parser", "Fix the parser\nChange-Id: I123\n", ""},
    };
    for (const Case& c : cases) {
        for (bool stage_all : {false, true}) {
            const std::string name = c.message + (stage_all ? ", stage all" : "");
            TwoCopies copies([&](const TempRepo& repo) {
                install_hook(repo, ".git/hooks", "commit-msg", c.hook);
                repo.write("a", "changed\n");
                if (!stage_all) repo.git("add a");
            });
            const std::string given = single_quoted(c.message);
            ASSERT_EQ(copies.git_theirs_status(stage_all ? "commit -q -a -m " + given : "commit -q -m " + given), 0);
            auto ok = stage_all ? stage_all_and_commit(copies.mine.path(), c.message).has_value()
                                : commit_index(copies.mine.path(), c.message).has_value();
            ASSERT_TRUE(ok) << name;
            const std::string theirs = copies.git_theirs("cat-file commit HEAD");
            EXPECT_EQ(head_message(copies.mine), theirs.substr(theirs.find("\n\n") + 2)) << name;
            EXPECT_EQ(head_message(copies.mine), c.committed) << name;
            EXPECT_EQ(copies.mine.git("log -1 '--format=%(trailers:only)'"), std::string(c.trailers) + "\n") << name;
        }
    }
}

TEST(Hooks, AFailingPostCheckoutSaysTheSwitchWasMade) {
    TwoCopies copies([](const TempRepo& repo) { install_hook(repo, ".git/hooks", "post-checkout", "echo no >&2\nexit 3\n"); });
    EXPECT_NE(copies.git_theirs_status("checkout -q other"), 0);
    auto result = checkout_branch(copies.mine.path(), "other");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().outermost_text(), "the post-checkout hook exited with status 3; the switch to other was made: no");
    EXPECT_EQ(trimmed(copies.mine.git("symbolic-ref --short HEAD")), "other");
}

}  // namespace
}  // namespace tarvel
