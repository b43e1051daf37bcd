#pragma once
// The user's SSH agent, reached through SSH_AUTH_SOCK: its list of identities, and a small relay
// that shows the SSH library one identity at a time and forwards the signature requests to the
// real agent. The relay is what lets us skip certificates and try each key on its own.

#include "git/error_chain.hpp"

#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvel {

using SshDeadline = std::chrono::steady_clock::time_point;

struct AgentIdentity {
    std::string blob;  // public key or certificate in the SSH wire form
    std::string comment;
    std::string type;  // the algorithm named inside the blob

    bool is_certificate() const { return type.ends_with("-cert-v01@openssh.com"); }
};

class AgentConnection {
public:
    // The Unix socket SSH_AUTH_SOCK names.
    static std::expected<AgentConnection, ErrorChain> from_environment();
    AgentConnection(AgentConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    AgentConnection& operator=(AgentConnection&&) = delete;
    ~AgentConnection();

    // The agent's identities, in the agent's order.
    std::expected<std::vector<AgentIdentity>, ErrorChain> identities(SshDeadline deadline);
    // One request (message type and body) and the agent's whole answer.
    std::expected<std::string, ErrorChain> exchange(std::string_view message, SshDeadline deadline);

private:
    explicit AgentConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// One end of a socket pair for the SSH library; the relay thread serves the other end until the
// relay is dropped. It lists only the identities offered to it and forwards signature requests.
class AgentRelay {
public:
    AgentRelay(AgentConnection& agent, SshDeadline deadline);
    ~AgentRelay();
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    bool started() const { return library_end_ >= 0; }
    // Handed to the SSH library, which closes it.
    int take_library_end() { return std::exchange(library_end_, -1); }
    // The identities the next identity request lists, in this order.
    void offer(std::vector<AgentIdentity> identities);
    // The key of the last signature request forwarded, or empty.
    std::string last_signed_key();

private:
    void serve();
    std::string answer(const std::string& request);

    AgentConnection& agent_;
    SshDeadline deadline_;
    int library_end_ = -1;
    int relay_end_ = -1;
    std::mutex offered_lock_;
    std::vector<AgentIdentity> offered_;
    std::string last_signed_;
    std::thread thread_;
};

}  // namespace tarvel
