#pragma once
// A TCP relay in front of an SSH server that lets the key exchange through and can then slow down or
// hold what the server sends: the stalls and slow links of the transport's tests. It reads the
// server's packets in the clear up to the server's NEWKEYS; what follows is encrypted and only
// passed on, late or not at all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvel::testing {

class StallingRelay {
public:
    enum class After { Pass, Delay, Hold };

    // Listens on a free loopback port and forwards every connection to `target_port`.
    explicit StallingRelay(std::uint16_t target_port);
    ~StallingRelay();
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // What happens to the server's bytes after its NEWKEYS, for connections made from now on.
    void after_key_exchange(After mode, std::chrono::milliseconds delay = {});
    // Holds (or lets go of) the server's bytes on every connection, from now on.
    void hold_server(bool hold);

private:
    struct Link;
    void accept_loop();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t target_port_;
    std::atomic<bool> stopping_{false};
    std::atomic<After> mode_{After::Pass};
    std::atomic<long long> delay_ms_{0};
    std::atomic<bool> held_{false};
    std::mutex links_lock_;
    std::vector<std::shared_ptr<Link>> links_;
    std::thread acceptor_;
};

}  // namespace tarvel::testing
