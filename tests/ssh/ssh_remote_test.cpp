// Fetch and push through libgit2 over our SSH transport, against a real sshd and ssh-agent.
#include "git/git_handles.hpp"
#include "git/shell_quote.hpp"
#include "transport/error_handover.hpp"
#include "transport/network_context.hpp"
#include "transport/remote_ops.hpp"
#include "transport/ssh/ssh_transport.hpp"
#include "transport/transport_registration.hpp"

#include "rig_fixture.hpp"
#include "support/temp_repo.hpp"

#include <git2.h>
#include <git2/sys/transport.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

namespace {

using namespace std::chrono_literals;
using tarvel::testing::run_in;
using tarvel::testing::ScopedEnv;
using tarvel::testing::TempRepo;
using tarvel::testing::trimmed;

tarvel::SshTimeLimits test_limits;

int test_entry(git_transport** out, git_remote* owner, void* limits) {
    *out = nullptr;
    auto transport = tarvel::ssh_transport_factory_with_limits(owner, *static_cast<tarvel::SshTimeLimits*>(limits));
    if (!transport) return tarvel::hand_over_to_libgit2(transport.error());
    *out = transport->release();
    return 0;
}

struct Outcome {
    int code = 0;
    std::string message;
};

enum class Direction { Fetch, Push };

Outcome run_remote(const TempRepo& local, const std::string& url, Direction direction, const std::string& refspec) {
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, local.path_text().c_str()) < 0) return {-1, "open failed"};
    tarvel::RepositoryHandle repo(raw);
    git_remote* remote_raw = nullptr;
    if (git_remote_create_anonymous(&remote_raw, repo.get(), url.c_str()) < 0) return {-1, git_error_last()->message};
    std::unique_ptr<git_remote, decltype(&git_remote_free)> remote(remote_raw, git_remote_free);
    git_config* config = nullptr;
    if (git_repository_config(&config, repo.get()) < 0) return {-1, "config failed"};
    auto published = tarvel::set_network_context(tarvel::ConfigHandle(config));
    char* spec = const_cast<char*>(refspec.c_str());
    git_strarray specs{&spec, 1};
    int code;
    if (direction == Direction::Fetch) {
        git_fetch_options options;  // not the INIT macro, whose partial braces clang warns about
        git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
        code = git_remote_fetch(remote.get(), &specs, &options, nullptr);
    } else {
        git_push_options options;
        git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
        code = git_remote_push(remote.get(), &specs, &options);
    }
    Outcome outcome{code, {}};
    if (code < 0) outcome.message = git_error_last() ? git_error_last()->message : "no message";
    return outcome;
}

Outcome fetch(const TempRepo& local, const std::string& url) {
    return run_remote(local, url, Direction::Fetch, "+refs/heads/*:refs/remotes/origin/*");
}
Outcome push(const TempRepo& local, const std::string& url) {
    return run_remote(local, url, Direction::Push, "refs/heads/main:refs/heads/main");
}

std::string rev(const std::filesystem::path& repo, const std::string& name) {
    return trimmed(run_in(repo, "git rev-parse " + name).output);
}

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class SshRemote : public tarvel::testing::SshRigTest {
protected:
    // The program's registration runs first, as the worker's first operation would; the SSH schemes
    // are then served by the test's entry, and given back to the program's afterwards, so other
    // suites in the same process see the program's transports.
    void SetUp() override {
        tarvel::ensure_libgit2();
        ASSERT_EQ(tarvel::register_transports_once(), std::nullopt);
        for (const char* scheme : {"ssh", "git+ssh", "ssh+git"}) {
            git_transport_unregister(scheme);
            ASSERT_EQ(git_transport_register(scheme, test_entry, &test_limits), 0) << scheme;
        }
        // The program's own limits: a loaded machine can take seconds to start a forced command.
        test_limits = tarvel::SshTimeLimits{};
        SshRigTest::SetUp();
    }

    void TearDown() override {
        for (const char* scheme : {"ssh", "git+ssh", "ssh+git"}) git_transport_unregister(scheme);
        EXPECT_TRUE(tarvel::register_ssh_transports());
        SshRigTest::TearDown();
    }

    TempRepo local;
};

TEST_F(SshRemote, FetchesAndPushesOverEveryAddressForm) {
    const std::string path = bare.string();
    for (const std::string& url : {scp_url(), "ssh://root@127.0.0.1" + path, "ssh+git://127.0.0.1" + path,
                                   "git+ssh://root@127.0.0.1:22" + path}) {
        TempRepo clone;
        auto fetched = fetch(clone, url);
        ASSERT_EQ(fetched.code, 0) << url << ": " << fetched.message;
        EXPECT_EQ(rev(clone.path(), "refs/remotes/origin/main"), rev(bare, "main")) << url;
    }
    for (const std::string& url : {scp_url(), "ssh://root@127.0.0.1" + path}) {
        ASSERT_EQ(fetch(local, url).code, 0);
        local.git("checkout -q -B main refs/remotes/origin/main");
        std::string commit = local.commit_file("pushed.txt", url, "push over " + url);
        auto pushed = push(local, url);
        ASSERT_EQ(pushed.code, 0) << url << ": " << pushed.message;
        EXPECT_EQ(rev(bare, "main"), commit) << url;
    }
}

TEST_F(SshRemote, OtherPortNeedsABracketedEntry) {
    start_rig(2222);
    const std::string url = "ssh://root@127.0.0.1:2222" + bare.string();
    rig->write_known_hosts("127.0.0.1 " + rig->host_key() + "\n");
    auto refused = fetch(local, url);
    EXPECT_EQ(refused.message, "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first");
    rig->write_known_hosts("[127.0.0.1]:2222 " + rig->host_key() + "\n");
    auto fetched = fetch(local, url);
    EXPECT_EQ(fetched.code, 0) << fetched.message;
}

// The name resolves to ::1 first, where nothing listens, then to 127.0.0.1, where sshd does.
TEST_F(SshRemote, TriesEveryAddressOfTheName) {
    const auto hosts = rig->root() / "hosts";
    ASSERT_EQ(run_in(rig->root(), "cat /etc/hosts > hosts && printf '::1 dual-stack\\n127.0.0.1 dual-stack\\n' >> hosts").status, 0);
    ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    addrinfo* found = nullptr;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    ASSERT_EQ(getaddrinfo("dual-stack", "22", &hints, &found), 0);
    const bool ipv6_first = found->ai_family == AF_INET6;
    freeaddrinfo(found);
    rig->write_known_hosts("dual-stack " + rig->host_key() + "\n");
    auto fetched = fetch(local, "root@dual-stack:" + bare.string());
    ::umount("/etc/hosts");
    EXPECT_EQ(fetched.code, 0) << fetched.message;
    EXPECT_TRUE(ipv6_first) << "the resolver put 127.0.0.1 first; the fallback went untried";
}

TEST_F(SshRemote, HashedKnownHostsTrustTheServer) {
    ASSERT_EQ(run_in(rig->home() / ".ssh", "ssh-keygen -q -H -f known_hosts >/dev/null 2>&1 && rm -f known_hosts.old").status, 0);
    ASSERT_EQ(run_in(rig->home() / ".ssh", "cut -c1-3 known_hosts").output, "|1|\n");
    auto fetched = fetch(local, scp_url());
    EXPECT_EQ(fetched.code, 0) << fetched.message;
}

TEST_F(SshRemote, UntrustedServersAreRefusedBeforeTheAgentSigns) {
    auto other = rig->make_key("other_host");
    struct Case { std::string known_hosts; std::string message; };
    const Case cases[] = {
        {"", "SSH: unknown SSH host key; verify and add it to ~/.ssh/known_hosts first"},
        {"127.0.0.1 " + rig->public_key(other) + "\n", "SSH: The server key changed at line 1"},
        {"@revoked * " + rig->host_key() + "\n" + rig->known_hosts_line() + "\n", "SSH: SSH host key is explicitly revoked"},
        {"@revoked * ssh-ed25519\n" + rig->known_hosts_line() + "\n", "SSH: malformed revoked SSH host key"},
    };
    for (const auto& c : cases) {
        rig->write_known_hosts(c.known_hosts);
        auto refused = fetch(local, scp_url());
        EXPECT_EQ(refused.code, -1);
        EXPECT_EQ(refused.message, c.message) << c.known_hosts;
    }
    std::filesystem::remove(rig->home() / ".ssh" / "known_hosts");
    EXPECT_EQ(fetch(local, scp_url()).message, "SSH: cannot read ~/.ssh/known_hosts; trust the server explicitly first");
    EXPECT_EQ(count(rig->sshd_log(), "publickey"), 0u) << "no key was offered:\n" << rig->sshd_log();
    EXPECT_FALSE(std::filesystem::exists(rig->home() / ".ssh" / "known_hosts")) << "never written";
}

TEST_F(SshRemote, AgentProblemsAreNamed) {
    {
        ScopedEnv no_agent("SSH_AUTH_SOCK", nullptr);
        EXPECT_EQ(fetch(local, scp_url()).message, "SSH: cannot connect to SSH agent");
    }
    {
        ScopedEnv dead_agent("SSH_AUTH_SOCK", (rig->root() / "absent.sock").string());
        EXPECT_EQ(fetch(local, scp_url()).message, "SSH: cannot connect to SSH agent");
    }
    rig->agent_clear();
    EXPECT_EQ(fetch(local, scp_url()).message, "SSH: SSH agent has no accepted public-key identity");
    rig->agent_add(rig->make_key("stranger"));
    EXPECT_EQ(fetch(local, scp_url()).message, "SSH: SSH agent has no accepted public-key identity");
}

TEST_F(SshRemote, TriesEachPlainKeyAndSkipsCertificates) {
    rig->agent_clear();
    auto first = rig->make_key("first");
    auto second = rig->make_key("second", "rsa");
    ASSERT_EQ(run_in(rig->root(), "ssh-keygen -q -t ed25519 -N '' -f ca && ssh-keygen -q -s ca -I test -n root first.pub").status, 0);
    rig->agent_add(first);  // adds first-cert.pub too
    rig->agent_add(second);
    rig->agent_add(rig->make_key("third", "ecdsa"));
    ASSERT_NE(rig->agent_list().find("CERT"), std::string::npos) << rig->agent_list();
    rig->authorize({rig->public_key(second)});
    auto fetched = fetch(local, scp_url());
    EXPECT_EQ(fetched.code, 0) << fetched.message;
    const std::string log = rig->sshd_log();
    EXPECT_EQ(count(log, "CERT"), 0u) << log;
    EXPECT_EQ(count(log, "Failed publickey"), 1u) << "the first plain key, refused:\n" << log;
    EXPECT_EQ(count(log, "ECDSA"), 0u) << "nothing after the accepted key:\n" << log;
    EXPECT_NE(log.find("Accepted publickey for root"), std::string::npos) << log;
    EXPECT_NE(log.find("RSA"), std::string::npos) << "the RSA key signed with a SHA-2 hash:\n" << log;
}

// sshd announces every algorithm it knows in "server-sig-algs", rsa-sha2-512 among them, whatever
// it accepts; accepting SHA-512 signatures alone shows that the agent was asked for those.
TEST_F(SshRemote, RsaKeysSignWithSha512WhenTheServerNamesIt) {
    start_rig(22, "PubkeyAcceptedAlgorithms rsa-sha2-512\n");
    rig->agent_clear();
    auto rsa = rig->make_key("rsa_only", "rsa");
    rig->agent_add(rsa);
    rig->authorize({rig->public_key(rsa)});
    auto fetched = fetch(local, scp_url());
    EXPECT_EQ(fetched.code, 0) << fetched.message << "\n" << rig->sshd_log();
}

// The re-key limits are an hour and a gibibyte: a fetch never gets near them, so its session makes
// the one key exchange it starts with.
TEST_F(SshRemote, AFetchMakesOneKeyExchange) {
    start_rig(22, "LogLevel DEBUG1\n");
    auto fetched = fetch(local, scp_url());
    EXPECT_EQ(fetched.code, 0) << fetched.message;
    const std::string log = rig->sshd_log();
    EXPECT_EQ(count(log, "SSH2_MSG_KEXINIT received"), 1u) << log;
}

TEST_F(SshRemote, PartialSuccessMovesOnToTheNextKey) {
    start_rig(22, "AuthenticationMethods publickey,publickey\n");
    auto second = rig->make_key("second");
    rig->agent_add(second);
    rig->authorize({rig->public_key(rig->client_key()), rig->public_key(second)});
    auto fetched = fetch(local, scp_url());
    EXPECT_EQ(fetched.code, 0) << fetched.message << "\n" << rig->sshd_log();
    EXPECT_NE(rig->sshd_log().find("Partial publickey"), std::string::npos) << rig->sshd_log();
}

TEST_F(SshRemote, RemoteFailureIsItsExitStatusAlone) {
    auto failed = fetch(local, "root@127.0.0.1:" + (rig->repos() / "missing.git").string());
    EXPECT_EQ(failed.code, -1);
    EXPECT_EQ(failed.message, "remote Git command exited with status 128");
    force_command("exit 3");
    EXPECT_EQ(fetch(local, scp_url()).message, "remote Git command exited with status 3");
    force_command("kill -9 $$");
    EXPECT_EQ(fetch(local, scp_url()).message, "remote rejected or terminated the Git command");
}

TEST_F(SshRemote, SilentRemoteTimesOut) {
    test_limits.read = 1500ms;
    force_command("exec cat >/dev/null");
    auto started = std::chrono::steady_clock::now();
    auto failed = fetch(local, scp_url());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(failed.message, "SSH read timed out");
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 15s);
}

TEST_F(SshRemote, ServerThatNeverSpeaksTimesOutTheConnect) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    test_limits.connect = 1s;
    auto started = std::chrono::steady_clock::now();
    auto failed = fetch(local, "ssh://root@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/r.git");
    auto took = std::chrono::steady_clock::now() - started;
    ::close(listener);
    EXPECT_EQ(failed.message, "SSH: SSH connection or authentication timed out");
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
}

TEST_F(SshRemote, CustomSshCommandsAreRefusedBeforeConnecting) {
    {
        ScopedEnv custom("GIT_SSH", "/bin/false");
        EXPECT_EQ(fetch(local, scp_url()).message, "custom SSH commands are unsupported by the built-in SSH transport");
    }
    {
        ScopedEnv custom("GIT_SSH_COMMAND", "");
        EXPECT_EQ(fetch(local, scp_url()).message, "custom SSH commands are unsupported by the built-in SSH transport");
    }
    local.git("config core.sshCommand ''");
    EXPECT_EQ(fetch(local, scp_url()).message, "custom SSH commands are unsupported by the built-in SSH transport");
    EXPECT_EQ(count(rig->sshd_log(), "Connection from"), 0u);
}

TEST_F(SshRemote, UserComesFromCredentialUsername) {
    ScopedEnv user("USER", "nobody-here");
    local.git("config credential.username root");
    auto fetched = fetch(local, "ssh://127.0.0.1" + bare.string());
    EXPECT_EQ(fetched.code, 0) << fetched.message;
}

TEST_F(SshRemote, CarriesA10MiBPackBothWays) {
    std::string content(10 << 20, '\0');
    std::mt19937 random(7);
    for (auto& byte : content) byte = static_cast<char>(random());
    ASSERT_EQ(fetch(local, scp_url()).code, 0);
    local.git("checkout -q -B main refs/remotes/origin/main");
    std::string commit = local.commit_file("big.bin", content, "ten mebibytes");
    auto pushed = push(local, scp_url());
    ASSERT_EQ(pushed.code, 0) << pushed.message;
    EXPECT_EQ(rev(bare, "main"), commit);
    TempRepo other;
    auto fetched = fetch(other, scp_url());
    ASSERT_EQ(fetched.code, 0) << fetched.message;
    EXPECT_EQ(rev(other.path(), "refs/remotes/origin/main"), commit);
    EXPECT_EQ(trimmed(run_in(other.path(), "git cat-file -s " + commit + ":big.bin").output), std::to_string(content.size()));
}

// The worker's operations with the program's own registration and time limits.
class SshProgram : public tarvel::testing::SshRigTest {};

TEST_F(SshProgram, FetchPullAndPushOverSsh) {
    TempRepo local;
    local.git("remote add origin " + tarvel::single_quoted(scp_url()));
    auto fetched = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_TRUE(fetched) << fetched.error().chain_text();
    EXPECT_EQ(*fetched, "origin");
    EXPECT_EQ(rev(local.path(), "refs/remotes/origin/main"), rev(bare, "main"));

    TempRepo behind;
    behind.git("remote add origin " + tarvel::single_quoted(scp_url()));
    ASSERT_TRUE(tarvel::fetch_remote(behind.path(), std::nullopt));
    behind.git("checkout -q -B main --track origin/main");

    local.git("checkout -q -B main --track origin/main");
    const std::string commit = local.commit_file("over-ssh.txt", "pushed\n", "pushed over ssh");
    auto pushed = tarvel::push_current_branch(local.path(), std::nullopt);
    ASSERT_TRUE(pushed) << pushed.error().chain_text();
    EXPECT_EQ(rev(bare, "main"), commit);

    auto pulled = tarvel::pull_fast_forward(behind.path(), std::nullopt);
    ASSERT_TRUE(pulled) << pulled.error().chain_text();
    EXPECT_EQ(rev(behind.path(), "HEAD"), commit);
    EXPECT_EQ(behind.read("over-ssh.txt"), "pushed\n");

    local.git("remote set-url origin " + tarvel::single_quoted("root@127.0.0.1:" + (rig->repos() / "gone.git").string()));
    auto failed = tarvel::fetch_remote(local.path(), std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().chain_text().find("remote Git command exited with status 128"), std::string::npos)
        << failed.error().chain_text();
}

}  // namespace
