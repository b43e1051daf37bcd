#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tarvel::testing {

namespace {

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

int connect_to(const std::string& host_port) {
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(host_port.substr(colon + 1))));
    std::string host = host_port.substr(0, colon);
    if (host == "localhost") host = "127.0.0.1";
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Both directions until either side ends.
void pipe_both_ways(int a, int b) {
    char chunk[16384];
    pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (::poll(entries, 2, 1000) < 0 && errno != EINTR) return;
        for (int i = 0; i < 2; ++i) {
            if ((entries[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t got = ::recv(entries[i].fd, chunk, sizeof chunk, 0);
            if (got <= 0 || !send_all(entries[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(got)))) return;
        }
    }
}

}  // namespace

ConnectProxy::ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        return;
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard guard(lock_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    std::lock_guard guard(lock_);
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void ConnectProxy::accept_loop() {
    while (!stopping_) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) continue;
            return;
        }
        std::lock_guard guard(lock_);
        sockets_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        head.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
        std::lock_guard guard(lock_);
        requests_.push_back(line);
    }
    if (int status = refusal_; status != 0) {
        send_all(client, "HTTP/1.1 " + std::to_string(status) +
                             " Refused\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\nWWW-Authenticate: Basic "
                             "realm=\"proxy\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    // "CONNECT host:port HTTP/1.1" or "GET http://host:port/path HTTP/1.1".
    auto first_blank = line.find(' ');
    auto second_blank = line.find(' ', first_blank + 1);
    std::string method = line.substr(0, first_blank);
    std::string target = line.substr(first_blank + 1, second_blank - first_blank - 1);
    int server = -1;
    if (method == "CONNECT") {
        server = connect_to(target);
        if (server < 0) return;
        // Headers of the proxy's own, as real proxies send them.
        send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n");
        head.erase(0, head.find("\r\n\r\n") + 4);
        if (!head.empty()) send_all(server, head);
    } else {
        constexpr std::string_view scheme = "http://";
        if (!target.starts_with(scheme)) return;
        std::string rest = target.substr(scheme.size());
        server = connect_to(rest.substr(0, rest.find('/')));
        if (server < 0) return;
        send_all(server, head);
    }
    {
        std::lock_guard guard(lock_);
        sockets_.push_back(server);
    }
    pipe_both_ways(client, server);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
}

}  // namespace tarvel::testing
