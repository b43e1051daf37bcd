#pragma once
// A small HTTP proxy on loopback for the smart-HTTP tests: CONNECT tunnels (answered with headers of
// its own, which must never be taken for the server's) and plain requests in absolute form, each
// passed to the origin they name; or, when told to, a refusal with a status and challenges.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::testing {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:<port>".
    std::string url() const;
    // From now on every request is answered with `status` and Basic challenges for both the
    // proxy and the server (0: pass requests on).
    void refuse_with(int status) { refusal_ = status; }
    // The first line of every request the proxy was sent, in order.
    std::vector<std::string> requests() const;

private:
    void accept_loop();
    void serve(int client);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> refusal_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<int> sockets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tarvel::testing
