// The SSH transport against servers, relays and agents that stall, slow down or hang up, and
// against text a server chose.
#include "transport/remote_ops.hpp"
#include "transport/ssh/ssh_transport.hpp"

#include "rig_fixture.hpp"
#include "support/hostile_ssh.hpp"
#include "support/stalling_relay.hpp"
#include "support/temp_repo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tarvel::IoErrorKind;
using tarvel::SmartService;
using tarvel::testing::ScopedEnv;
using tarvel::testing::StallingRelay;
using Clock = std::chrono::steady_clock;

constexpr std::string_view timed_out = "SSH: SSH connection or authentication timed out";

struct Attempt {
    bool finished = false;
    std::string message;  // empty on success
    Clock::duration took{};
};

class SshHostile : public tarvel::testing::SshRigTest {
protected:
    // One connect through a fresh subtransport, given up on by the test after `bound` (the thread is
    // then left behind, so a hang shows as a failure instead of a stuck suite).
    Attempt connect(const std::string& url, tarvel::SshTimeLimits limits, Clock::duration bound = 45s) {
        auto result = std::make_shared<std::promise<Attempt>>();
        auto future = result->get_future();
        std::thread([url, limits, result] {
            tarvel::SshSubtransport subtransport{std::nullopt, limits};
            auto started = Clock::now();
            auto stream = subtransport.action(url, SmartService::UploadPackList);
            result->set_value({true, stream ? std::string() : stream.error().message, Clock::now() - started});
        }).detach();
        if (future.wait_for(bound) != std::future_status::ready) return {false, "still connecting", bound};
        return future.get();
    }

    std::string relay_url(const StallingRelay& relay) const {
        return "ssh://root@127.0.0.1:" + std::to_string(relay.port()) + bare.string();
    }

    // The rig's server trusted on the relay's port as well.
    void trust_relay(const StallingRelay& relay) const {
        rig->write_known_hosts(rig->known_hosts_line() + "\n[127.0.0.1]:" + std::to_string(relay.port()) + " " +
                               rig->host_key() + "\n");
    }
};

TEST_F(SshHostile, SlowAuthenticationTimesOutAndLeavesTheRuntimeServing) {
    StallingRelay relay(22);
    trust_relay(relay);
    relay.after_key_exchange(StallingRelay::After::Delay, 1200ms);
    auto slow = connect(relay_url(relay), {3s, 5s, 5s, 2s});
    ASSERT_TRUE(slow.finished) << "the connect limit never cut in";
    EXPECT_EQ(slow.message, timed_out);
    // Every runtime thread is still there: connects on both at once go through.
    auto first = std::async(std::launch::async, [&] { return connect(scp_url(), {20s, 5s, 5s, 2s}); });
    auto second = connect(scp_url(), {20s, 5s, 5s, 2s});
    EXPECT_EQ(second.message, "");
    EXPECT_EQ(first.get().message, "");
}

TEST_F(SshHostile, StallAfterTheKeyExchangeTimesOut) {
    StallingRelay relay(22);
    trust_relay(relay);
    relay.after_key_exchange(StallingRelay::After::Hold);
    auto stalled = connect(relay_url(relay), {2s, 5s, 5s, 2s});
    ASSERT_TRUE(stalled.finished);
    EXPECT_EQ(stalled.message, timed_out);
}

TEST_F(SshHostile, AgentThatNeverSignsTimesOut) {
    tarvel::testing::SilentSigningAgent agent(rig->root() / "silent.sock", rig->agent_socket());
    ScopedEnv socket("SSH_AUTH_SOCK", (rig->root() / "silent.sock").string());
    auto unsigned_attempt = connect(scp_url(), {2s, 5s, 5s, 2s});
    ASSERT_TRUE(unsigned_attempt.finished);
    EXPECT_EQ(unsigned_attempt.message, timed_out);
}

// sshd hangs up after six refused keys ("Too many authentication failures"): that is what is said,
// at once, not a time-out at the end of the limit.
TEST_F(SshHostile, ServerThatHangsUpDuringAuthenticationIsNamedAtOnce) {
    rig->agent_clear();
    for (int i = 0; i < 6; ++i) rig->agent_add(rig->make_key("stranger" + std::to_string(i)));
    rig->agent_add(rig->client_key());
    auto refused = connect(scp_url(), {30s, 5s, 5s, 2s});
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.message, "SSH: SSH server closed the connection: Too many authentication failures");
    EXPECT_LT(refused.took, 20s) << "waited on a closed connection";
}

TEST_F(SshHostile, TextTheServerChoseIsCleanedBeforeItIsShown) {
    const std::string hostile = "\x1b[2J\x07 evil \xe2\x80\xae reversed \xff\xfe " + std::string(5000, 'x');
    tarvel::testing::DisconnectingSshServer server(hostile);
    ASSERT_EQ(server.failure(), "");
    rig->write_known_hosts(server.known_hosts_line());
    tarvel::testing::TempRepo local;
    local.git("remote add origin ssh://root@127.0.0.1:" + std::to_string(server.port()) + "/r.git");
    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(fetched);
    const std::string shown = fetched.error().chain_text();
    EXPECT_NE(shown.find("SSH server closed the connection: ?[2J? evil ? reversed ?? xxx"), std::string::npos) << shown;
    for (std::string_view raw : {"\x1b", "\x07", "\xe2\x80\xae", "\xff"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
    EXPECT_LT(shown.size(), 1000u);
}

TEST_F(SshHostile, TimedOutWriteLeavesTheSessionDead) {
    StallingRelay relay(22);
    trust_relay(relay);
    force_command("exec cat >/dev/null");
    tarvel::SshSubtransport subtransport{std::nullopt, {10s, 5s, 1s, 2s}};
    auto stream = subtransport.action(relay_url(relay), SmartService::ReceivePackList);
    ASSERT_TRUE(stream) << stream.error().message;
    relay.hold_server(true);  // no window adjustment reaches the client any more
    const std::string payload(8 << 20, 'p');
    auto first = (*stream)->write(payload);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), (tarvel::IoError{IoErrorKind::TimedOut, "SSH write timed out"}));
    relay.hold_server(false);
    auto later = (*stream)->write(std::string_view("0000"));
    ASSERT_FALSE(later) << "a write after a timed-out one is refused, even once the link recovers";
    EXPECT_EQ(later.error(), (tarvel::IoError{IoErrorKind::TimedOut, "SSH write timed out"}));
    std::string buffer(16, '\0');
    EXPECT_FALSE((*stream)->read(buffer));
}

TEST_F(SshHostile, UserNamesTheServerCannotTakeAreNamed) {
    for (const std::string user : {"$(touch pwned)", "-oProxyCommand=touch"}) {
        auto refused = connect("ssh://" + user + "@127.0.0.1" + bare.string(), {10s, 5s, 5s, 2s});
        EXPECT_EQ(refused.message, "SSH: invalid SSH username \"" + user + "\"");
    }
}

TEST_F(SshHostile, HostNamesAreLookedUpLowerCased) {
    rig->write_known_hosts("localhost " + rig->host_key() + "\n");
    auto trusted = connect("root@LocalHost:" + bare.string(), {10s, 5s, 5s, 2s});
    EXPECT_EQ(trusted.message, "");
}

}  // namespace
