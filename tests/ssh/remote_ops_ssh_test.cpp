// Fetch, pull and push as the remote worker runs them (the program's registered transports), over
// an scp-like address to the rig's sshd.
#include "git/shell_quote.hpp"
#include "transport/network_context.hpp"
#include "transport/remote_ops.hpp"

#include "rig_fixture.hpp"
#include "support/remote_trio.hpp"
#include "support/shallow_clone.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

namespace {

using tarvel::testing::RemoteTrio;
using tarvel::single_quoted;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

class RemoteOpsOverSsh : public tarvel::testing::SshRigTest {
protected:
    // The trio over the rig's repository is made by git through its path; then the clone's origin
    // becomes the SSH address.
    void origin_over_ssh(const RemoteTrio& trio) const {
        trio.local.git("remote set-url origin " + single_quoted(scp_url()));
    }
    static std::string failure_of(const std::expected<void, tarvel::ErrorChain>& result) {
        return result ? "ok" : result.error().chain_text();
    }
};

TEST_F(RemoteOpsOverSsh, FetchPullPushAndARejectedPush) {
    const RemoteTrio trio(bare, bare.string());
    origin_over_ssh(trio);
    const TempRepo& local = trio.local;
    const std::string id = trio.advance_remote("s.txt", "served\n", "served work");

    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), id);
    EXPECT_FALSE(tarvel::network_context_is_set());

    EXPECT_EQ(failure_of(tarvel::pull_fast_forward(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(local.git("rev-parse HEAD")), id);

    const std::string pushed = local.commit_file("l.txt", "local\n", "local work");
    EXPECT_EQ(failure_of(tarvel::push_current_branch(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trio.remote_rev(), pushed);

    const auto hook = bare / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    local.commit_file("l.txt", "refused\n", "refused work");
    EXPECT_EQ(failure_of(tarvel::push_current_branch(local.path(), std::nullopt)),
              "git push origin main: remote rejected refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(trio.remote_rev(), pushed);
}

TEST_F(RemoteOpsOverSsh, UntrustedServerNamesTheRemote) {
    const RemoteTrio trio(bare, bare.string());
    origin_over_ssh(trio);
    const TempRepo& local = trio.local;
    rig->write_known_hosts("");
    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().chain_text().starts_with("git fetch origin: SSH: ")) << fetched.error().chain_text();
}

}  // namespace

namespace {

// A clone made by git clone --depth, fetched, pulled and pushed over SSH: what git brings over the
// path, a fast-forward, and a push the server takes.
TEST_F(RemoteOpsOverSsh, ShallowCloneFetchPullAndPush) {
    tarvel::testing::ShallowOrigin origin(bare);
    // Deep enough for libgit2 to pack the push (transport/shallow_push.hpp).
    for (int i = 7; i <= 14; ++i) origin.commit("c" + std::to_string(i));
    const tarvel::testing::TempDir folder;
    const auto clone = tarvel::testing::shallow_clone(bare.string(), folder.path(), 10);
    ASSERT_EQ(tarvel::testing::run_in(clone, "git remote set-url origin " + single_quoted(scp_url())).status, 0);
    origin.git_and_push("merge -q --no-edit side");
    origin.commit("c15");
    const auto twin = tarvel::testing::twin_of(clone, folder.path());
    ASSERT_EQ(tarvel::testing::run_in(
                  twin, "git remote set-url origin " + single_quoted(bare.string()) + " && git fetch -q origin")
                  .status,
              0);

    auto fetched = tarvel::fetch_remote(clone, std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(tarvel::testing::shallow_state(clone), tarvel::testing::shallow_state(twin));
    EXPECT_EQ(tarvel::testing::fsck_failure(clone), "");

    EXPECT_EQ(failure_of(tarvel::pull_fast_forward(clone, std::nullopt)), "ok");
    EXPECT_EQ(tarvel::testing::run_in(clone, "git rev-parse HEAD").output,
              tarvel::testing::run_in(twin, "git rev-parse origin/main").output);

    ASSERT_EQ(tarvel::testing::run_in(clone, "echo l > l && git add l && git commit -qm l").status, 0);
    EXPECT_EQ(failure_of(tarvel::push_current_branch(clone, std::nullopt)), "ok");
    EXPECT_EQ(tarvel::testing::run_in(bare, "git rev-parse main").output,
              tarvel::testing::run_in(clone, "git rev-parse HEAD").output);
    EXPECT_EQ(tarvel::testing::fsck_failure(bare), "");
}

// A host alias of ~/.ssh/config, as the user's own ssh reads it: HostName, Port, User, and the
// agent key IdentityFile names tried first. git, with OpenSSH reading the same file, fetches the
// same; without the file the alias is no host at all.
TEST_F(RemoteOpsOverSsh, AHostAliasOfTheSshConfiguration) {
    start_rig(2222);
    // Both agent keys are accepted, the first only for a command that fails (another account's key).
    const auto work = rig->make_key("work");
    rig->agent_add(work);
    rig->authorize({"command=\"exit 3\" " + rig->public_key(rig->client_key()), rig->public_key(work)});
    const RemoteTrio trio(bare, bare.string());
    const TempRepo& local = trio.local;
    local.git("remote set-url origin " + single_quoted("work-github:" + bare.string()));
    const std::string id = trio.advance_remote("s.txt", "served\n", "served work");
    const auto config = rig->home() / ".ssh" / "config";
    const tarvel::testing::TempDir folder;
    const auto twin = tarvel::testing::twin_of(local.path(), folder.path());

    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().chain_text().find("Host not found"), std::string::npos) << fetched.error().chain_text();

    std::ofstream(config) << "Host other\n  Port 1\nHost work-*\n  HostName 127.0.0.1\n  Port 2222\n  User root\n"
                             "  IdentityFile " << work.string() << "\nHost *\n  User nobody\n";
    const std::string ssh = fmt::format("ssh -F {} -o UserKnownHostsFile={} -o BatchMode=yes",
                                        single_quoted(config.string()),
                                        single_quoted((rig->home() / ".ssh" / "known_hosts").string()));
    const auto by_git = tarvel::testing::run_in(twin, "GIT_SSH_COMMAND=" + single_quoted(ssh) + " git fetch -q origin 2>&1");
    EXPECT_EQ(by_git.status, 0) << by_git.output;
    EXPECT_EQ(trimmed(tarvel::testing::run_in(twin, "git rev-parse origin/main").output), id);

    fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), id);

    // What Tarvel's client cannot follow is refused in plain words, before connecting.
    std::ofstream(config) << "Host work-github\n  ProxyJump bastion\n";
    fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_NE(fetched.error().chain_text().find("ProxyJump applies to this host"), std::string::npos)
        << fetched.error().chain_text();
}

// "[user@host]:path" logs in as "user", as git reads it.
TEST_F(RemoteOpsOverSsh, TheUserInsideTheBrackets) {
    const RemoteTrio trio(bare, bare.string());
    trio.local.git("remote set-url origin " + single_quoted("[root@127.0.0.1]:" + bare.string()));
    const std::string id = trio.advance_remote("s.txt", "served\n", "served work");
    ScopedEnv no_user("USER", "nobody");
    auto fetched = tarvel::fetch_remote(trio.local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(trio.local.git("rev-parse origin/main")), id);
}

}  // namespace
