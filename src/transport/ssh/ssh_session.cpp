#include "transport/ssh/ssh_session.hpp"

#include "vesk_rt/runtime.hpp"
#include "vesk_rt/time_limit.hpp"

namespace tarvel {

namespace {

template <class T>
std::expected<T, vesk_rt::Error> block_on_runtime(asio::awaitable<T> step) {
    return vesk_rt::block_on(vesk_rt::app::app(), std::move(step));
}

IoError write_timeout() { return IoError{IoErrorKind::TimedOut, "SSH write timed out"}; }

IoError refusal(const vesk_rt::Error& error) { return IoError{IoErrorKind::Other, error.display()}; }

asio::awaitable<bool> shutdown_step(SshConnection& connection) {
    co_await connection.shutdown();
    co_return true;
}

}  // namespace

SshSession::SshSession(std::unique_ptr<SshConnection> connection, SshTimeLimits limits)
    : connection_(std::move(connection)), limits_(limits) {}

SshSession::~SshSession() { close_once(); }

std::expected<std::size_t, IoError> SshSession::read(std::span<char> buffer) {
    if (closed_) return 0;
    if (write_timed_out_) return std::unexpected(write_timeout());
    auto outcome = block_on_runtime(vesk_rt::with_time_limit(connection_->read_some(buffer), limits_.read));
    if (!outcome) return std::unexpected(refusal(outcome.error()));
    if (!*outcome) return std::unexpected(IoError{IoErrorKind::TimedOut, "SSH read timed out"});
    return std::move(**outcome);
}

std::expected<std::size_t, IoError> SshSession::write(std::span<const char> bytes) {
    if (closed_) return std::unexpected(IoError{IoErrorKind::BrokenPipe, "SSH session is closed"});
    if (write_timed_out_) return std::unexpected(write_timeout());
    auto outcome = block_on_runtime(vesk_rt::with_time_limit(connection_->write_all(bytes), limits_.write));
    if (!outcome) return std::unexpected(refusal(outcome.error()));
    if (!*outcome) {
        // Part of the bytes may be in the channel: the stream is cut mid-message, so nothing later
        // (libgit2's closing packet included) may wait on this connection again.
        write_timed_out_ = true;
        return std::unexpected(write_timeout());
    }
    if (!**outcome) return std::unexpected((*outcome)->error());
    return bytes.size();
}

void SshSession::close_once() {
    if (closed_) return;
    closed_ = true;
    (void)block_on_runtime(vesk_rt::with_time_limit(shutdown_step(*connection_), limits_.close));
}

std::expected<std::size_t, IoError> SshStream::read(std::span<char> buffer) {
    if (buffer.empty()) return 0;
    auto guard = session_->lock.lock();
    if (!guard) return std::unexpected(IoError{IoErrorKind::Other, "SSH session lock poisoned"});
    return session_->read(buffer);
}

std::expected<std::size_t, IoError> SshStream::write(std::span<const char> bytes) {
    if (bytes.empty()) return 0;
    auto guard = session_->lock.lock();
    if (!guard) return std::unexpected(IoError{IoErrorKind::Other, "SSH session lock poisoned"});
    return session_->write(bytes);
}

}  // namespace tarvel
