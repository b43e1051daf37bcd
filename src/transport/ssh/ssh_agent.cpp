#include "transport/ssh/ssh_agent.hpp"

#include "transport/ssh/known_hosts.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvel {

namespace {

constexpr unsigned char agent_failure = 5;
constexpr unsigned char request_identities = 11;
constexpr unsigned char identities_answer = 12;
constexpr unsigned char sign_request = 13;
constexpr std::size_t largest_message = 256 * 1024;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift & 0xff));
}

std::uint32_t get_u32(std::string_view bytes) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 | static_cast<unsigned char>(bytes[3]);
}

// Rounded up: a wait that ended a fraction of a millisecond early would read as the agent failing
// while the connection's own deadline, which reports the time-out, has not passed yet.
int remaining_ms(SshDeadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// Waits for `events` on fd until the deadline; false when the time ran out or poll failed.
bool wait_for(int fd, short events, SshDeadline deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

std::expected<void, ErrorChain> send_all(int fd, std::string_view bytes, SshDeadline deadline) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, deadline)) return refusal("SSH agent did not take the request in time");
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent < 0) return refusal(fmt::format("SSH agent write failed: {}", std::strerror(errno)));
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::expected<std::string, ErrorChain> receive_exactly(int fd, std::size_t count, SshDeadline deadline) {
    std::string bytes;
    while (bytes.size() < count) {
        if (!wait_for(fd, POLLIN, deadline)) return refusal("SSH agent did not answer in time");
        char chunk[4096];
        ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) return refusal(fmt::format("SSH agent read failed: {}", std::strerror(errno)));
        if (got == 0) return refusal("SSH agent closed the connection");
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// One framed message: its length, then type and body.
std::expected<std::string, ErrorChain> receive_message(int fd, SshDeadline deadline) {
    auto length = receive_exactly(fd, 4, deadline);
    if (!length) return std::unexpected(length.error());
    std::uint32_t size = get_u32(*length);
    if (size == 0 || size > largest_message) return refusal("SSH agent message has an invalid length");
    return receive_exactly(fd, size, deadline);
}

std::string framed(std::string_view message) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(message.size()));
    out.append(message);
    return out;
}

// Reads one SSH string at `offset`, advancing it.
std::expected<std::string, ErrorChain> read_string(std::string_view bytes, std::size_t& offset) {
    if (bytes.size() - offset < 4) return refusal("SSH agent answer is truncated");
    std::uint32_t size = get_u32(bytes.substr(offset));
    offset += 4;
    if (bytes.size() - offset < size) return refusal("SSH agent answer is truncated");
    std::string value(bytes.substr(offset, size));
    offset += size;
    return value;
}

}  // namespace

std::expected<AgentConnection, ErrorChain> AgentConnection::from_environment() {
    constexpr std::string_view refusal = "cannot connect to SSH agent";
    const char* name = std::getenv("SSH_AUTH_SOCK");
    if (name == nullptr || *name == '\0')
        return std::unexpected(ErrorChain::message("SSH_AUTH_SOCK is not set").with_context(std::string(refusal)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(name) >= sizeof address.sun_path)
        return std::unexpected(ErrorChain::message("SSH_AUTH_SOCK is too long").with_context(std::string(refusal)));
    std::strcpy(address.sun_path, name);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ErrorChain::system_errno(errno).with_context(std::string(refusal)));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        int number = errno;
        ::close(fd);
        return std::unexpected(ErrorChain::system_errno(number).with_context(std::string(refusal)));
    }
    return AgentConnection(fd);
}

AgentConnection::~AgentConnection() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, ErrorChain> AgentConnection::exchange(std::string_view message, SshDeadline deadline) {
    if (auto sent = send_all(fd_, framed(message), deadline); !sent) return std::unexpected(sent.error());
    return receive_message(fd_, deadline);
}

std::expected<std::vector<AgentIdentity>, ErrorChain> AgentConnection::identities(SshDeadline deadline) {
    auto answer = exchange(std::string(1, static_cast<char>(request_identities)), deadline);
    if (!answer) return std::unexpected(answer.error());
    if (static_cast<unsigned char>((*answer)[0]) != identities_answer || answer->size() < 5)
        return refusal("SSH agent refused to list its identities");
    std::uint32_t count = get_u32(std::string_view(*answer).substr(1));
    std::size_t offset = 5;
    std::vector<AgentIdentity> identities;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto blob = read_string(*answer, offset);
        if (!blob) return std::unexpected(blob.error());
        auto comment = read_string(*answer, offset);
        if (!comment) return std::unexpected(comment.error());
        auto key = parse_ssh_public_key_blob(*blob);
        identities.push_back({std::move(*blob), std::move(*comment), key ? key->type : std::string()});
    }
    return identities;
}

AgentRelay::AgentRelay(AgentConnection& agent, SshDeadline deadline) : agent_(agent), deadline_(deadline) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) return;
    library_end_ = ends[0];
    relay_end_ = ends[1];
    thread_ = std::thread([this] { serve(); });
}

AgentRelay::~AgentRelay() {
    if (relay_end_ >= 0) ::shutdown(relay_end_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (relay_end_ >= 0) ::close(relay_end_);
    if (library_end_ >= 0) ::close(library_end_);
}

void AgentRelay::offer(std::vector<AgentIdentity> identities) {
    std::lock_guard lock(offered_lock_);
    offered_ = std::move(identities);
}

std::string AgentRelay::last_signed_key() {
    std::lock_guard lock(offered_lock_);
    return last_signed_;
}

std::string AgentRelay::answer(const std::string& request) {
    auto type = static_cast<unsigned char>(request[0]);
    if (type == request_identities) {
        std::lock_guard lock(offered_lock_);
        std::string reply(1, static_cast<char>(identities_answer));
        put_u32(reply, static_cast<std::uint32_t>(offered_.size()));
        for (const auto& identity : offered_) {
            put_u32(reply, static_cast<std::uint32_t>(identity.blob.size()));
            reply += identity.blob;
            put_u32(reply, static_cast<std::uint32_t>(identity.comment.size()));
            reply += identity.comment;
        }
        return reply;
    }
    if (type == sign_request) {
        std::size_t offset = 1;
        if (auto key = read_string(request, offset)) {
            std::lock_guard lock(offered_lock_);
            last_signed_ = std::move(*key);
        }
        auto signed_reply = agent_.exchange(request, deadline_);
        if (signed_reply) return std::move(*signed_reply);
    }
    return std::string(1, static_cast<char>(agent_failure));
}

void AgentRelay::serve() {
    while (true) {
        auto request = receive_message(relay_end_, deadline_);
        if (!request) break;
        if (!send_all(relay_end_, framed(answer(*request)), deadline_)) break;
    }
    // The library reads its end blocking and without a limit of its own: once the relay stops
    // answering (at the deadline, say), that read must end too.
    ::shutdown(relay_end_, SHUT_RDWR);
}

}  // namespace tarvel
