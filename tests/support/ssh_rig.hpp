#pragma once
// A real OpenSSH server and ssh-agent on loopback for the SSH transport's tests. The server runs in
// the foreground with its own configuration and host key; both are stopped by PID. Run it inside
// the private network (support/private_network.hpp) so that port 22 is ours.

#include "support/temp_repo.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::testing {

class SshRig {
public:
    // Starts sshd on `port` (with `extra_config` lines ahead of its own configuration and a host key
    // of each of `host_key_types`, ssh-keygen's names) and an agent holding the client key, which the
    // server accepts.
    explicit SshRig(std::uint16_t port = 22, const std::string& extra_config = {},
                    const std::vector<std::string>& host_key_types = {"ed25519"});
    ~SshRig();
    SshRig(const SshRig&) = delete;
    SshRig& operator=(const SshRig&) = delete;

    // Empty when both processes are up, else what went wrong.
    const std::string& failure() const { return failure_; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path agent_socket() const { return root() / "agent.sock"; }
    std::filesystem::path repos() const { return root() / "repos"; }

    // "ssh-ed25519 AAAA…" of the server's first host key, or of its key of one of the types given.
    std::string host_key() const { return host_keys_.front(); }
    std::string host_key(const std::string& type) const;
    // The known_hosts line that trusts this server under 127.0.0.1 (by its first host key).
    std::string known_hosts_line() const;
    void write_known_hosts(const std::string& text) const;

    // A new key pair in root(); returns the private key's path (the public key is beside it).
    std::filesystem::path make_key(const std::string& name, const std::string& type = "ed25519") const;
    std::string public_key(const std::filesystem::path& key) const;
    // authorized_keys becomes exactly these lines.
    void authorize(const std::vector<std::string>& lines) const;
    void agent_add(const std::filesystem::path& key) const;
    void agent_clear() const;
    // ssh-keygen -l output of what the agent holds.
    std::string agent_list() const;
    std::filesystem::path client_key() const { return root() / "client"; }

    // A bare repository under repos() holding one commit on main; returns its path.
    std::filesystem::path bare_repo(const std::string& name) const;
    std::string sshd_log() const;

private:
    CommandResult run(const std::string& command) const;
    // `ssh-add <arguments>` against this rig's agent.
    CommandResult agent_command(const std::string& arguments) const;

    TempDir dir_;
    std::uint16_t port_;
    std::vector<std::string> host_key_types_;
    std::vector<std::string> host_keys_;
    std::string failure_;
    pid_t sshd_ = -1;
    pid_t agent_ = -1;
};

}  // namespace tarvel::testing
