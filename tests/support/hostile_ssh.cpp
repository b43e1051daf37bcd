#include "support/hostile_ssh.hpp"

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvel::testing {

namespace {

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool read_exactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// One framed agent message, or empty at the end.
std::string read_message(int fd) {
    char length[4];
    if (!read_exactly(fd, length, 4)) return {};
    std::uint32_t size = static_cast<std::uint32_t>(static_cast<unsigned char>(length[0])) << 24 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(length[1])) << 16 |
                         static_cast<std::uint32_t>(static_cast<unsigned char>(length[2])) << 8 |
                         static_cast<unsigned char>(length[3]);
    std::string message(4 + size, '\0');
    std::memcpy(message.data(), length, 4);
    if (size == 0 || !read_exactly(fd, message.data() + 4, size)) return {};
    return message;
}

}  // namespace

DisconnectingSshServer::DisconnectingSshServer(std::string reason) : reason_(std::move(reason)) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        failure_ = "cannot make a host key";
        return;
    }
    char* base64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &base64);
    public_key_ = base64 ? base64 : "";
    ssh_string_free_char(base64);
    ssh_bind bind = ssh_bind_new();
    bind_ = bind;
    port_ = free_port();
    unsigned port = port_;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK || ssh_bind_listen(bind) != SSH_OK) {
        failure_ = ssh_get_error(bind);
        ssh_key_free(key);
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

DisconnectingSshServer::~DisconnectingSshServer() {
    stopping_ = true;
    if (bind_) {
        ::shutdown(ssh_bind_get_fd(static_cast<ssh_bind>(bind_)), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ssh_bind_free(static_cast<ssh_bind>(bind_));
    }
}

std::string DisconnectingSshServer::known_hosts_line() const {
    return "[127.0.0.1]:" + std::to_string(port_) + " ssh-ed25519 " + public_key_ + "\n";
}

void DisconnectingSshServer::serve() {
    auto bind = static_cast<ssh_bind>(bind_);
    while (!stopping_) {
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            return;
        }
        if (ssh_handle_key_exchange(session) == SSH_OK) {
            // The client's first request (the user-auth service) gets the hostile answer.
            if (ssh_message message = ssh_message_get(session)) ssh_message_free(message);
            ssh_session_set_disconnect_message(session, reason_.c_str());
        }
        ssh_disconnect(session);
        ssh_free(session);
    }
}

SilentSigningAgent::SilentSigningAgent(std::filesystem::path socket, std::filesystem::path real_agent)
    : socket_(std::move(socket)), real_agent_(std::move(real_agent)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ::unlink(socket_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

SilentSigningAgent::~SilentSigningAgent() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::unlink(socket_.c_str());
}

void SilentSigningAgent::serve() {
    std::vector<int> clients;
    while (!stopping_) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        clients.push_back(client);
        int agent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, real_agent_.c_str(), sizeof address.sun_path - 1);
        if (::connect(agent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(agent);
            continue;
        }
        // One client at a time: identities are passed through, a signature request is never answered.
        for (;;) {
            std::string request = read_message(client);
            if (request.size() < 5) break;
            if (static_cast<unsigned char>(request[4]) == 13) {
                pollfd entry{client, POLLRDHUP, 0};
                while (!stopping_ && ::poll(&entry, 1, 50) == 0) {
                }
                break;
            }
            std::string answer;
            if (!write_all(agent, request) || (answer = read_message(agent)).empty() || !write_all(client, answer)) break;
        }
        ::close(agent);
    }
    for (int client : clients) ::close(client);
}

}  // namespace tarvel::testing
