// Which host-key algorithms the client offers, against a real sshd holding several host keys: RSA
// keys only with SHA-2 signatures, and the key types known_hosts holds for the host asked for first.
#include "transport/ssh/ssh_transport.hpp"

#include "rig_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using tarvel::SmartService;

class SshHostKeys : public tarvel::testing::SshRigTest {
protected:
    // Empty when the connection is made and the host trusted, else what went wrong.
    std::string connect() const {
        tarvel::SshSubtransport subtransport{std::nullopt, tarvel::SshTimeLimits{}};
        auto stream = subtransport.action(scp_url(), SmartService::UploadPackList);
        return stream ? std::string() : stream.error().message;
    }
};

// OpenSSH 9.2 refuses SHA-1 "ssh-rsa" host-key signatures; so does the client.
TEST_F(SshHostKeys, RsaHostKeysAreTakenOnlyWithSha2Signatures) {
    struct Case {
        std::string offered;  // by the server
        bool accepted;
    };
    for (const auto& c : {Case{"rsa-sha2-512", true}, Case{"rsa-sha2-256", true}, Case{"ssh-rsa", false}}) {
        start_rig(22, "HostKeyAlgorithms " + c.offered + "\n", {"rsa"});
        rig->write_known_hosts(rig->known_hosts_line() + "\n");
        const std::string outcome = connect();
        if (c.accepted) {
            EXPECT_EQ(outcome, "") << c.offered;
        } else {
            // sshd finds no common host-key algorithm too and hangs up; when its hang-up is read
            // before its key-exchange offer is handled, the library names the closed socket instead.
            const bool no_match =
                outcome.starts_with("SSH: kex error : no match for method server host key algo: server [ssh-rsa]");
            EXPECT_TRUE(no_match || outcome == "SSH: Socket error: Success") << outcome;
        }
    }
}

// An older known_hosts may list the host under one key type only; the server is asked for that one.
TEST_F(SshHostKeys, TheKeyTypeKnownHostsHoldsIsAskedForFirst) {
    start_rig(22, {}, {"ed25519", "ecdsa", "rsa"});
    for (const std::string type : {"rsa", "ecdsa", "ed25519"}) {
        rig->write_known_hosts("127.0.0.1 " + rig->host_key(type) + "\n");
        EXPECT_EQ(connect(), "") << "known_hosts holds only the " << type << " key";
    }
    rig->write_known_hosts("[127.0.0.1]:2222 " + rig->host_key("rsa") + "\nother " + rig->host_key("ecdsa") + "\n");
    EXPECT_EQ(connect(), "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first")
        << "lines for other names change nothing";
}

}  // namespace
