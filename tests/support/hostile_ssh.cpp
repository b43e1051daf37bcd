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

// A listener on a free loopback port with a new ed25519 host key; empty `failure` when it listens.
struct Listener {
    ssh_bind bind = nullptr;
    std::string public_key;
    std::uint16_t port = 0;
    std::string failure;
};

Listener listen_on_loopback() {
    Listener listener;
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        listener.failure = "cannot make a host key";
        return listener;
    }
    char* base64 = nullptr;
    ssh_pki_export_pubkey_base64(key, &base64);
    listener.public_key = base64 ? base64 : "";
    ssh_string_free_char(base64);
    listener.bind = ssh_bind_new();
    listener.port = free_port();
    unsigned port = listener.port;
    ssh_bind_options_set(listener.bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(listener.bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    if (ssh_bind_options_set(listener.bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK ||
        ssh_bind_listen(listener.bind) != SSH_OK) {
        listener.failure = ssh_get_error(listener.bind);
        ssh_key_free(key);
    }
    return listener;
}

void stop_listening(void* bind, std::atomic<bool>& stopping, std::thread& thread) {
    stopping = true;
    if (bind == nullptr) return;
    ::shutdown(ssh_bind_get_fd(static_cast<ssh_bind>(bind)), SHUT_RDWR);
    if (thread.joinable()) thread.join();
    ssh_bind_free(static_cast<ssh_bind>(bind));
}

std::string trusting_line(std::uint16_t port, const std::string& public_key) {
    return "[127.0.0.1]:" + std::to_string(port) + " ssh-ed25519 " + public_key + "\n";
}

}  // namespace

DisconnectingSshServer::DisconnectingSshServer(std::string reason) : reason_(std::move(reason)) {
    auto listener = listen_on_loopback();
    bind_ = listener.bind;
    public_key_ = std::move(listener.public_key);
    port_ = listener.port;
    failure_ = std::move(listener.failure);
    if (failure_.empty()) thread_ = std::thread([this] { serve(); });
}

DisconnectingSshServer::~DisconnectingSshServer() { stop_listening(bind_, stopping_, thread_); }

std::string DisconnectingSshServer::known_hosts_line() const { return trusting_line(port_, public_key_); }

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

ScriptedSshServer::ScriptedSshServer(std::vector<ChannelMessage> script) : script_(std::move(script)) {
    auto listener = listen_on_loopback();
    bind_ = listener.bind;
    public_key_ = std::move(listener.public_key);
    port_ = listener.port;
    failure_ = std::move(listener.failure);
    if (failure_.empty()) thread_ = std::thread([this] { serve(); });
}

ScriptedSshServer::~ScriptedSshServer() {
    // A client still connected would keep the server waiting for its next message.
    stopping_ = true;
    if (int fd = client_fd_.exchange(-1); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    stop_listening(bind_, stopping_, thread_);
}

std::string ScriptedSshServer::known_hosts_line() const { return trusting_line(port_, public_key_); }

bool ScriptedSshServer::wait_until_sent(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (scripts_sent_ == 0) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void ScriptedSshServer::serve() {
    auto bind = static_cast<ssh_bind>(bind_);
    while (!stopping_) {
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) != SSH_OK) {
            ssh_free(session);
            return;
        }
        client_fd_ = ssh_get_fd(session);
        if (stopping_) ::shutdown(client_fd_, SHUT_RDWR);
        if (ssh_handle_key_exchange(session) == SSH_OK) serve_client(session);
        client_fd_ = -1;
        ssh_disconnect(session);
        ssh_free(session);
    }
}

void ScriptedSshServer::serve_client(void* opaque) {
    auto session = static_cast<ssh_session>(opaque);
    ssh_channel channel = nullptr;
    bool script_sent = false;
    long idle_limit_seconds = 20;  // a client that never hangs up cannot hold the suite
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &idle_limit_seconds);
    // Blocking: each message the script sends is on the socket when its call returns.
    while (ssh_message message = ssh_message_get(session)) {
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PUBLICKEY) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            const auto state = ssh_message_auth_publickey_state(message);
#pragma GCC diagnostic pop
            if (state == SSH_PUBLICKEY_STATE_NONE) ssh_message_auth_reply_pk_ok_simple(message);
            else if (state == SSH_PUBLICKEY_STATE_VALID) ssh_message_auth_reply_success(message, 0);
            else ssh_message_reply_default(message);
        } else if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PUBLICKEY);
            ssh_message_reply_default(message);
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && channel == nullptr) {
            channel = ssh_message_channel_request_open_reply_accept(message);
        } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC && channel && !script_sent) {
            ssh_message_channel_request_reply_success(message);
            for (const auto& step : script_) {
                const auto size = static_cast<std::uint32_t>(step.bytes.size());
                switch (step.kind) {
                case ChannelMessage::Kind::Data: ssh_channel_write(channel, step.bytes.data(), size); break;
                case ChannelMessage::Kind::ExtendedData: ssh_channel_write_stderr(channel, step.bytes.data(), size); break;
                case ChannelMessage::Kind::ExitStatus: ssh_channel_request_send_exit_status(channel, step.status); break;
                case ChannelMessage::Kind::Eof: ssh_channel_send_eof(channel); break;
                case ChannelMessage::Kind::Close: ssh_channel_close(channel); break;
                }
            }
            ssh_blocking_flush(session, 5000);
            script_sent = true;
            ++scripts_sent_;
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
        if (stopping_) break;
    }
    // The channel belongs to the session, which frees it.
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
