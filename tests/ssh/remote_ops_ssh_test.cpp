// Fetch, pull and push as the remote worker runs them (the program's registered transports), over
// an scp-like address to the rig's sshd.
#include "transport/network_context.hpp"
#include "transport/remote_ops.hpp"

#include "rig_fixture.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using tarvel::testing::shell_quote;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

class RemoteOpsOverSsh : public tarvel::testing::SshRigTest {
protected:
    // A clone of the rig's repository made locally by git, whose origin is then the SSH address.
    void clone_through_ssh(const TempRepo& repo) const {
        repo.track_origin(bare.string());
        repo.git("remote set-url origin " + shell_quote(scp_url()));
    }
    std::string served(const std::string& rev = "main") const {
        return trimmed(tarvel::testing::run_in(bare, "git rev-parse " + rev).output);
    }
    static std::string failure_of(const std::expected<void, tarvel::ErrorChain>& result) {
        return result ? "ok" : result.error().chain_text();
    }
};

TEST_F(RemoteOpsOverSsh, FetchPullPushAndARejectedPush) {
    TempRepo seed, local;
    seed.track_origin(bare.string());
    clone_through_ssh(local);
    const std::string id = seed.commit_file("s.txt", "served\n", "served work");
    seed.git("push -q origin main");

    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(trimmed(local.git("rev-parse origin/main")), id);
    EXPECT_FALSE(tarvel::network_context_is_set());

    EXPECT_EQ(failure_of(tarvel::pull_fast_forward(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(trimmed(local.git("rev-parse HEAD")), id);

    const std::string pushed = local.commit_file("l.txt", "local\n", "local work");
    EXPECT_EQ(failure_of(tarvel::push_current_branch(local.path(), std::nullopt)), "ok");
    EXPECT_EQ(served(), pushed);

    const auto hook = bare / "hooks" / "pre-receive";
    std::ofstream(hook) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    local.commit_file("l.txt", "refused\n", "refused work");
    EXPECT_EQ(failure_of(tarvel::push_current_branch(local.path(), std::nullopt)),
              "git push origin main: remote rejected refs/heads/main: pre-receive hook declined");
    EXPECT_EQ(served(), pushed);
}

TEST_F(RemoteOpsOverSsh, UntrustedServerNamesTheRemote) {
    TempRepo local;
    clone_through_ssh(local);
    rig->write_known_hosts("");
    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    EXPECT_TRUE(fetched.error().chain_text().starts_with("git fetch origin: SSH: ")) << fetched.error().chain_text();
}

}  // namespace
