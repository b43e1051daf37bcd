#pragma once
// Small hostile peers for the SSH transport's tests: an SSH server (the SSH library's server side)
// that completes the key exchange and then hangs up with a reason of its choosing, and an agent that
// lists the real agent's keys but never answers a signature request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::testing {

class DisconnectingSshServer {
public:
    // Listens on a free loopback port; each client gets through the key exchange, then its first
    // request is answered with a disconnect carrying `reason`.
    explicit DisconnectingSshServer(std::string reason);
    ~DisconnectingSshServer();
    DisconnectingSshServer(const DisconnectingSshServer&) = delete;
    DisconnectingSshServer& operator=(const DisconnectingSshServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The known_hosts line that trusts this server on its port.
    std::string known_hosts_line() const;
    const std::string& failure() const { return failure_; }

private:
    void serve();

    std::string reason_;
    void* bind_ = nullptr;
    std::string public_key_;
    std::uint16_t port_ = 0;
    std::string failure_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Ends a command the way a server may: what the command wrote on each stream, how it ended and
// the channel's end of file and close, sent in the order listed.
struct ChannelMessage {
    enum class Kind { Data, ExtendedData, ExitStatus, Eof, Close } kind;
    std::string bytes;  // Data and ExtendedData
    int status = 0;     // ExitStatus
};

class ScriptedSshServer {
public:
    // Listens on a free loopback port; each client is let in with any public key its agent signs
    // with, and its exec request is answered with `script`, sent whole before the client reads on.
    explicit ScriptedSshServer(std::vector<ChannelMessage> script);
    ~ScriptedSshServer();
    ScriptedSshServer(const ScriptedSshServer&) = delete;
    ScriptedSshServer& operator=(const ScriptedSshServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string known_hosts_line() const;
    const std::string& failure() const { return failure_; }
    // Waits (at most `limit`) until the whole script of the latest client is on the wire.
    bool wait_until_sent(std::chrono::milliseconds limit) const;

private:
    void serve();
    void serve_client(void* session);

    std::vector<ChannelMessage> script_;
    void* bind_ = nullptr;
    std::string public_key_;
    std::uint16_t port_ = 0;
    std::string failure_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> scripts_sent_{0};
    std::atomic<int> client_fd_{-1};
    std::thread thread_;
};

class SilentSigningAgent {
public:
    // A Unix socket at `socket`; identity requests go to the agent at `real_agent`.
    SilentSigningAgent(std::filesystem::path socket, std::filesystem::path real_agent);
    ~SilentSigningAgent();
    SilentSigningAgent(const SilentSigningAgent&) = delete;
    SilentSigningAgent& operator=(const SilentSigningAgent&) = delete;

private:
    void serve();

    std::filesystem::path socket_;
    std::filesystem::path real_agent_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tarvel::testing
