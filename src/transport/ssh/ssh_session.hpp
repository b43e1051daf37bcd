#pragma once
// The open SSH session shared by the subtransport's slot and the stream handed to libgit2, and
// that stream: blocking reads and writes, each run on the shared runtime under its time limit.
// The session is closed exactly once: by the subtransport's close, or when its last holder lets go.

#include "transport/ssh/poisonable_lock.hpp"
#include "transport/ssh/ssh_connection.hpp"
#include "transport/transport_stream.hpp"

#include <memory>

namespace tarvel {

class SshSession {
public:
    SshSession(std::unique_ptr<SshConnection> connection, SshTimeLimits limits);
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // The state below is used only with the lock held.
    PoisonableLock lock;
    bool closed() const { return closed_; }
    std::expected<std::size_t, IoError> read(std::span<char> buffer);
    std::expected<std::size_t, IoError> write(std::span<const char> bytes);
    // Sets `closed` first, then tries the closing exchange within its limit; every outcome is ignored.
    void close_once();

private:
    std::unique_ptr<SshConnection> connection_;
    SshTimeLimits limits_;
    bool closed_ = false;
    bool write_timed_out_ = false;  // later reads and writes fail at once
};

class SshStream final : public TransportStream {
public:
    explicit SshStream(std::shared_ptr<SshSession> session) : session_(std::move(session)) {}
    std::expected<std::size_t, IoError> read(std::span<char> buffer) override;
    std::expected<std::size_t, IoError> write(std::span<const char> bytes) override;

private:
    std::shared_ptr<SshSession> session_;
};

}  // namespace tarvel
