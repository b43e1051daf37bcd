#pragma once
// Small hostile peers for the SSH transport's tests: an SSH server (the SSH library's server side)
// that completes the key exchange and then hangs up with a reason of its choosing, and an agent that
// lists the real agent's keys but never answers a signature request.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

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
