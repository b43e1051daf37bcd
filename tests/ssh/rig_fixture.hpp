#pragma once
// Each test gets its own sshd (port 22 of the suite's private network), agent and bare repository,
// with HOME, SSH_AUTH_SOCK and USER pointing at them.

#include "support/private_network.hpp"
#include "support/scoped_env.hpp"
#include "support/ssh_rig.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>

extern std::string private_network_failure;

namespace tarvel::testing {

class SshRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A rig that cannot start is a failure, never a skip: a green run must have run these tests.
        if (!in_private_network())
            FAIL() << "the SSH rig needs root and mount and network namespaces; " << private_network_failure;
        start_rig(22);
    }

    void TearDown() override {
        env.reset();
        rig.reset();
    }

    void start_rig(std::uint16_t port, const std::string& extra_config = {},
                   const std::vector<std::string>& host_key_types = {"ed25519"}) {
        rig.reset();
        rig.emplace(port, extra_config, host_key_types);
        ASSERT_EQ(rig->failure(), "");
        env.reset();
        env.emplace(std::initializer_list<EnvSetting>{{"HOME", rig->home().string()},
                                                      {"SSH_AUTH_SOCK", rig->agent_socket().string()},
                                                      {"USER", "root"},
                                                      {"GIT_SSH", nullptr},
                                                      {"GIT_SSH_COMMAND", nullptr}});
        bare = rig->bare_repo("r.git");
    }

    // The client key, accepted only to run `command` in place of what the client asks for.
    void force_command(const std::string& command) const {
        rig->authorize({"command=\"" + command + "\" " + rig->public_key(rig->client_key())});
    }

    std::string scp_url() const { return "root@127.0.0.1:" + bare.string(); }

    std::optional<SshRig> rig;
    std::optional<ScopedEnv> env;
    std::filesystem::path bare;
};

}  // namespace tarvel::testing
