// Fetch, pull and push against real bare repositories on the local file system (libgit2's own
// local transport), checked with the git CLI.
#include "transport/remote_ops.hpp"
#include "fake_subtransport.hpp"
#include "git/shell_quote.hpp"
#include "support/remote_trio.hpp"
#include "support/temp_repo.hpp"
#include "transport/network_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tarvel;
using namespace tarvel::testing;

namespace {

class RemoteOps : public ::testing::Test, protected RemoteTrio {
protected:

    std::string head_of(const TempRepo& repo, const std::string& rev = "HEAD") {
        return trimmed(repo.git("rev-parse " + rev));
    }

    static std::string failure_of(const std::expected<void, ErrorChain>& result) {
        return result ? "ok" : result.error().chain_text();
    }
};

TEST_F(RemoteOps, FetchUpdatesRemoteTrackingBranches) {
    const std::string id = advance_remote("a.txt", "two\n");
    auto fetched = fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(*fetched, "origin");
    EXPECT_EQ(head_of(local, "refs/remotes/origin/main"), id);
    EXPECT_NE(head_of(local), id);  // a fetch moves no local branch
    EXPECT_FALSE(network_context_is_set());
}

TEST_F(RemoteOps, ChoiceOfRemote) {
    struct Case {
        const char* setup;
        std::optional<std::string> requested;
        const char* outcome;
    };
    const Case cases[] = {
        {"git remote remove origin", std::nullopt, "no remotes configured"},
        {"git remote rename origin zeta && git remote add upstream \"$(git remote get-url zeta)\"", std::nullopt,
         "upstream"},
        {"git remote add Alpha /nowhere", std::nullopt, "origin"},
        {"true", std::string("Origin"), "no remote named Origin"},
        {"true", std::string(""), "no remote named "},
        {"git remote add other \"$(git remote get-url origin)\"", std::string("other"), "other"},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.git("remote add origin " + single_quoted(bare().path_text()));
        ASSERT_EQ(run_in(repo.path(), c.setup).status, 0) << c.setup;
        auto fetched = fetch_remote(repo.path(), c.requested);
        EXPECT_EQ(fetched ? *fetched : fetched.error().chain_text(), c.outcome) << c.setup;
    }
}

TEST_F(RemoteOps, FailedFetchNamesTheRemote) {
    local.git("remote set-url origin /nonexistent/remote.git");
    auto fetched = fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().chain_text().starts_with("git fetch origin: ")) << fetched.error().chain_text();
    EXPECT_FALSE(network_context_is_set());

    TempDir empty;
    auto outside = fetch_remote(empty.path(), std::nullopt);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().outermost_text(), fmt::format("no git repository at or above {}", empty.path().string()));
}

TEST_F(RemoteOps, PullFastForwards) {
    const std::string id = advance_remote("b.txt", "new file\n");
    EXPECT_EQ(failure_of(pull_fast_forward(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(head_of(local), id);
    EXPECT_EQ(local.read("b.txt"), "new file\n");
    EXPECT_EQ(local.git("status --porcelain"), "");
    EXPECT_EQ(trimmed(local.git("reflog -1 --format=%gs main")), "pull: fast-forward");
    EXPECT_EQ(trimmed(local.git("reflog -1 --format=%gs HEAD")), "pull: fast-forward");

    // Up to date: nothing is written.
    const std::string reflog = local.git("reflog main");
    EXPECT_EQ(failure_of(pull_fast_forward(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(local.git("reflog main"), reflog);
}

TEST_F(RemoteOps, PullRefusals) {
    struct Case {
        const char* name;
        const char* setup;  // run in the local clone before the pull
        const char* failure;
    };
    const Case cases[] = {
        {"diverged", "echo mine > c.txt && git add c.txt && git commit -qm mine",
         "non-fast-forward: main has diverged from its upstream"},
        {"local change in the way", "echo edited > a.txt",
         "cannot pull over local changes: Your local changes to the following files would be overwritten by merge: "
         "a.txt. Please commit your changes or stash them before you merge."},
        {"detached", "git checkout -q --detach", "not on a branch — cannot pull"},
        {"no upstream", "git branch -q --unset-upstream", "branch main has no upstream: "},
    };
    for (const auto& c : cases) {
        TempRepo repo;
        repo.track_origin(bare().path_text());
        const std::string id = advance_remote("a.txt", fmt::format("{}\n", c.name));
        ASSERT_EQ(run_in(repo.path(), c.setup).status, 0) << c.name;
        const std::string head = head_of(repo);
        const std::string status = repo.git("status --porcelain");
        const std::string failure = failure_of(pull_fast_forward(repo.path(), std::nullopt));
        EXPECT_TRUE(failure.starts_with(c.failure)) << c.name << ": " << failure;
        EXPECT_EQ(head_of(repo), head) << c.name;
        EXPECT_EQ(repo.git("status --porcelain"), status) << c.name;
        EXPECT_EQ(head_of(repo, "refs/remotes/origin/main"), id) << c.name << ": the fetch ran first";
    }
}

TEST_F(RemoteOps, PullWithTheBranchLockedChangesNoFile) {
    advance_remote("a.txt", "upstream\n");
    local.write(".git/refs/heads/main.lock", "");
    const std::string head = head_of(local);
    EXPECT_NE(failure_of(pull_fast_forward(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(head_of(local), head);
    EXPECT_EQ(local.read("a.txt"), "one\n");
    EXPECT_EQ(local.git("status --porcelain"), "");
}

TEST_F(RemoteOps, PushUpdatesTheRemote) {
    const std::string id = local.commit_file("c.txt", "local\n", "local work");
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(head_of(bare(), "main"), id);

    // The branch of the same name, whatever upstream is configured.
    local.git("checkout -q -b feature/x");
    const std::string feature = local.commit_file("d.txt", "feature\n", "feature work");
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(head_of(bare(), "feature/x"), feature);
    EXPECT_EQ(head_of(bare(), "main"), id);
    EXPECT_FALSE(network_context_is_set());
}

TEST_F(RemoteOps, PushRefusals) {
    advance_remote("a.txt", "two\n");
    local.commit_file("c.txt", "local\n", "diverged");
    const std::string remote_main = head_of(bare(), "main");
    const std::string failure = failure_of(push_current_branch(local.path(), std::nullopt));
    EXPECT_TRUE(failure.starts_with("git push origin main: ")) << failure;
    EXPECT_EQ(head_of(bare(), "main"), remote_main);

    local.git("checkout -q --detach");
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::nullopt)), "not on a branch — cannot push");
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::string("nowhere"))), "not on a branch — cannot push");

    TempRepo unborn;
    EXPECT_TRUE(failure_of(push_current_branch(unborn.path(), std::nullopt)).starts_with("no HEAD to push: "));
}

TEST_F(RemoteOps, PushRejectedByTheServerGivesItsReason) {
    // The smart protocol through git receive-pack, so the server's hooks run.
    register_fake_transports();
    bare().write("hooks/pre-receive", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(bare().path() / "hooks/pre-receive", std::filesystem::perms::owner_all);
    local.git("remote set-url origin " + single_quoted("fake://" + bare().path_text()));
    local.git("checkout -q -b feature/x");
    local.commit_file("c.txt", "local\n", "local work");
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::nullopt)),
              "git push origin feature/x: remote rejected refs/heads/feature/x: pre-receive hook declined");
    EXPECT_EQ(bare().git_result("rev-parse --verify -q feature/x").status, 1);

    // The remote hung up before libgit2's goodbye: the rejection is still what is reported.
    fake_script.goodbye_failure = IoError{IoErrorKind::BrokenPipe, "Remote channel is closed"};
    EXPECT_EQ(failure_of(push_current_branch(local.path(), std::nullopt)),
              "git push origin feature/x: remote rejected refs/heads/feature/x: pre-receive hook declined");
    fake_script = {};
}

}  // namespace
