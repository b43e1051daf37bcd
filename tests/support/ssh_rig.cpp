#include "support/ssh_rig.hpp"
#include "git/shell_quote.hpp"
#include "support/poll.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tarvel::testing {

namespace {

// Output goes to `log`, never to the test's own pipes, so a lingering child cannot hold them open.
// The server dies with the test process even when a crash skips the destructor.
pid_t spawn_logged(std::vector<std::string> args, const std::filesystem::path& log) {
    args.insert(args.begin(), {"/usr/bin/setpriv", "--pdeathsig", "KILL", "--"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

SshRig::SshRig(std::uint16_t port, const std::string& extra_config, const std::vector<std::string>& host_key_types)
    : port_(port), host_key_types_(host_key_types) {
    std::filesystem::create_directories(home() / ".ssh");
    std::filesystem::create_directories(repos());
    if (host_key_types_.empty() || run("ssh-keygen -q -t ed25519 -N '' -C client -f client").status != 0) {
        failure_ = "ssh-keygen failed";
        return;
    }
    std::string host_key_lines;
    for (const auto& type : host_key_types_) {
        const auto file = root() / ("host_key_" + type);
        if (run(fmt::format("ssh-keygen -q -t {} -N '' -C host -f {}", single_quoted(type), single_quoted(file.string())))
                .status != 0) {
            failure_ = "ssh-keygen failed for a host key of type " + type;
            return;
        }
        host_keys_.push_back(trimmed(run("cut -d' ' -f1,2 " + single_quoted(file.string() + ".pub")).output));
        host_key_lines += "HostKey " + file.string() + "\n";
    }
    authorize({public_key(client_key())});
    const std::string config = fmt::format(
        "Port {}\nListenAddress 127.0.0.1\n{}PidFile {}\nAuthorizedKeysFile {}\nStrictModes no\nUsePAM no\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
        "PermitRootLogin prohibit-password\nLogLevel VERBOSE\n",
        port_, host_key_lines, (root() / "sshd.pid").string(), (root() / "authorized_keys").string());
    // sshd keeps the first value given for a setting, so the test's own lines come first.
    std::ofstream(root() / "sshd_config") << extra_config << config;
    sshd_ = spawn_logged({"/usr/sbin/sshd", "-D", "-e", "-f", (root() / "sshd_config").string()}, root() / "sshd.log");
    agent_ = spawn_logged({"/usr/bin/ssh-agent", "-D", "-a", agent_socket().string()}, root() / "agent.log");
    if (sshd_ < 0 || agent_ < 0) {
        failure_ = "could not start sshd or ssh-agent";
        return;
    }
    if (!poll_until([&] { return sshd_log().find("Server listening") != std::string::npos; })) {
        failure_ = "sshd did not start: " + sshd_log();
        return;
    }
    // The socket file appears before the agent listens on it, so ask the agent itself: ssh-add
    // exits 2 only when it cannot reach it.
    if (!poll_until([&] { return agent_command("-l >/dev/null 2>&1").status != 2; })) {
        failure_ = "ssh-agent did not start";
        return;
    }
    agent_add(client_key());
    write_known_hosts(known_hosts_line() + "\n");
}

SshRig::~SshRig() {
    stop(sshd_);
    stop(agent_);
}

CommandResult SshRig::run(const std::string& command) const { return run_in(root(), command); }

std::string SshRig::host_key(const std::string& type) const {
    auto at = std::find(host_key_types_.begin(), host_key_types_.end(), type);
    if (at == host_key_types_.end()) return {};
    return host_keys_[static_cast<std::size_t>(at - host_key_types_.begin())];
}

std::string SshRig::known_hosts_line() const {
    if (port_ == 22) return "127.0.0.1 " + host_key();
    return fmt::format("[127.0.0.1]:{} {}", port_, host_key());
}

void SshRig::write_known_hosts(const std::string& text) const {
    std::ofstream(home() / ".ssh" / "known_hosts", std::ios::binary | std::ios::trunc) << text;
}

std::filesystem::path SshRig::make_key(const std::string& name, const std::string& type) const {
    run(fmt::format("rm -f {0} {0}.pub && ssh-keygen -q -t {1} -N '' -C {0} -f {0}", single_quoted(name), single_quoted(type)));
    return root() / name;
}

std::string SshRig::public_key(const std::filesystem::path& key) const {
    return trimmed(run("cat " + single_quoted(key.string() + ".pub")).output);
}

void SshRig::authorize(const std::vector<std::string>& lines) const {
    std::ofstream out(root() / "authorized_keys", std::ios::trunc);
    for (const auto& line : lines) out << line << "\n";
}

CommandResult SshRig::agent_command(const std::string& arguments) const {
    return run("SSH_AUTH_SOCK=" + single_quoted(agent_socket().string()) + " ssh-add " + arguments);
}

void SshRig::agent_add(const std::filesystem::path& key) const {
    const auto added = agent_command("-q " + single_quoted(key.string()) + " 2>&1");
    if (added.status != 0) ADD_FAILURE() << "ssh-add " << key << ": " << added.output;
}

void SshRig::agent_clear() const {
    const auto cleared = agent_command("-q -D 2>&1");
    if (cleared.status != 0) ADD_FAILURE() << "ssh-add -D: " << cleared.output;
}

std::string SshRig::agent_list() const { return agent_command("-l").output; }

std::filesystem::path SshRig::bare_repo(const std::string& name) const {
    TempRepo seed;
    seed.commit_file("README", "seed\n", "seed");
    const auto path = repos() / name;
    run("git clone -q --bare " + single_quoted(seed.path_text()) + " " + single_quoted(path.string()));
    return path;
}

std::string SshRig::sshd_log() const { return read_text(root() / "sshd.log"); }

}  // namespace tarvel::testing
