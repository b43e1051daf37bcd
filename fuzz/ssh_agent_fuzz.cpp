// Feeds arbitrary bytes to the SSH agent client as the agent's whole answer to "list identities",
// framing included, over a real Unix socket: nothing may crash or wait past the answer, and what is
// accepted comes from the answer's own bytes.
#include "transport/ssh/ssh_agent.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

// A listening socket named by SSH_AUTH_SOCK; connecting needs no accept, so one thread suffices.
int agent_listener() {
    static int listener = [] {
        static char dir_template[] = "/tmp/ssh-agent-fuzz-XXXXXX";
        require(::mkdtemp(dir_template) != nullptr);
        std::string path = std::string(dir_template) + "/agent.sock";
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        require(fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 4) == 0);
        ::setenv("SSH_AUTH_SOCK", path.c_str(), 1);
        return fd;
    }();
    return listener;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;  // stays within the socket's buffer
    const int listener = agent_listener();
    auto connection = tarvel::AgentConnection::from_environment();
    require(connection.has_value());
    const int agent = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    require(agent >= 0);
    std::size_t written = 0;
    while (written < size) {
        ssize_t n = ::send(agent, data + written, size - written, MSG_NOSIGNAL);
        require(n > 0);
        written += static_cast<std::size_t>(n);
    }
    ::shutdown(agent, SHUT_WR);  // the answer ends here

    const auto started = std::chrono::steady_clock::now();
    auto identities = connection->identities(started + std::chrono::seconds(5));
    require(std::chrono::steady_clock::now() - started < std::chrono::seconds(4));
    if (!identities) {
        require(!identities.error().outermost_text().empty());
    } else {
        std::size_t held = 0;
        for (const auto& identity : *identities) {
            held += identity.blob.size() + identity.comment.size() + 8;
            require(identity.type.empty() || identity.blob.find(identity.type) != std::string::npos);
        }
        require(held <= size);
    }
    ::close(agent);
    return 0;
}
