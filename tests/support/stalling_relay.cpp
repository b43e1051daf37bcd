#include "support/stalling_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarvel::testing {

namespace {

constexpr unsigned char newkeys = 21;

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Finds where the server's NEWKEYS packet ends in what it sent so far; npos while not seen.
std::size_t end_of_newkeys(const std::string& sent) {
    std::size_t at = 0;
    // The version line (and any lines before it) end in LF.
    while (true) {
        auto line_end = sent.find('\n', at);
        if (line_end == std::string::npos) return std::string::npos;
        bool version = sent.compare(at, 4, "SSH-") == 0;
        at = line_end + 1;
        if (version) break;
    }
    while (sent.size() - at >= 6) {
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(sent[at + i])); };
        std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (sent.size() - at < 4 + static_cast<std::size_t>(length)) return std::string::npos;
        bool is_newkeys = byte(5) == newkeys;
        at += 4 + length;
        if (is_newkeys) return at;
    }
    return std::string::npos;
}

}  // namespace

struct StallingRelay::Link {
    int client = -1;
    int server = -1;
    std::thread upstream;
    std::thread downstream;
    ~Link() {
        if (client >= 0) ::shutdown(client, SHUT_RDWR);
        if (server >= 0) ::shutdown(server, SHUT_RDWR);
        if (upstream.joinable()) upstream.join();
        if (downstream.joinable()) downstream.join();
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

StallingRelay::StallingRelay(std::uint16_t target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

StallingRelay::~StallingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    std::lock_guard guard(links_lock_);
    links_.clear();
}

void StallingRelay::after_key_exchange(After mode, std::chrono::milliseconds delay) {
    delay_ms_ = delay.count();
    mode_ = mode;
}

void StallingRelay::hold_server(bool hold) { held_ = hold; }

void StallingRelay::accept_loop() {
    while (!stopping_) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;
        }
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_port_);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = server;
        const After mode = mode_;
        const auto delay = std::chrono::milliseconds(delay_ms_.load());
        link->upstream = std::thread([client, server] {
            char chunk[16384];
            for (;;) {
                ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || !send_all(server, chunk, static_cast<std::size_t>(got))) break;
            }
            ::shutdown(server, SHUT_WR);
        });
        link->downstream = std::thread([this, client, server, mode, delay] {
            std::string seen;  // the server's bytes until its NEWKEYS
            bool encrypted = false;
            char chunk[16384];
            for (;;) {
                if (held_ || (encrypted && mode == After::Hold)) {
                    if (stopping_) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                pollfd entry{server, POLLIN, 0};
                int ready = ::poll(&entry, 1, 50);
                if (stopping_) break;
                if (ready <= 0) continue;
                ssize_t got = ::recv(server, chunk, sizeof chunk, 0);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                std::string bytes(chunk, static_cast<std::size_t>(got));
                if (!encrypted) {
                    seen += bytes;
                    auto end = end_of_newkeys(seen);
                    if (end == std::string::npos) {
                        if (!send_all(client, bytes.data(), bytes.size())) break;
                        continue;
                    }
                    // Up to the end of NEWKEYS goes on now; the rest is the first encrypted bytes.
                    std::size_t before = seen.size() - bytes.size();
                    std::size_t clear = end - before;
                    if (!send_all(client, bytes.data(), clear)) break;
                    bytes.erase(0, clear);
                    encrypted = true;
                    if (mode == After::Hold || bytes.empty()) continue;  // held bytes are never sent
                }
                if (mode == After::Delay) std::this_thread::sleep_for(delay);
                if (!send_all(client, bytes.data(), bytes.size())) break;
            }
            ::shutdown(client, SHUT_WR);
        });
        std::lock_guard guard(links_lock_);
        links_.push_back(std::move(link));
    }
}

}  // namespace tarvel::testing
