// The data path of an open connection: the read pump, the timed write and the closing exchange.
#include "transport/ssh/ssh_connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace tarvel {

namespace {
using asio::experimental::as_tuple;
constexpr std::size_t copy_buffer_size = 8192;
constexpr auto socket_retry = std::chrono::milliseconds(50);

IoError library_error(ssh_session session) { return IoError{IoErrorKind::Other, ssh_get_error(session)}; }
}  // namespace

SshConnection::SshConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

SshConnection::~SshConnection() {
    // The channel belongs to the session: free it first, and never after a disconnect.
    if (channel_ != nullptr) ssh_channel_free(channel_);
    if (session_ != nullptr) ssh_free(session_);
}

void SshConnection::on_exit_status(ssh_session, ssh_channel, int status, void* self) {
    static_cast<SshConnection*>(self)->exit_status_ = status;
}

void SshConnection::on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* self) {
    static_cast<SshConnection*>(self)->exit_signal_ = true;
}

asio::awaitable<bool> SshConnection::wait_socket(bool writable) {
    using namespace asio::experimental::awaitable_operators;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
    asio::steady_timer retry(co_await asio::this_coro::executor, socket_retry);
    auto type = writable ? asio::socket_base::wait_write : asio::socket_base::wait_read;
    co_await (socket_.async_wait(type, as_tuple(asio::use_awaitable)) || retry.async_wait(as_tuple(asio::use_awaitable)));
    co_return state.cancelled() == asio::cancellation_type::none;
}

asio::awaitable<std::expected<std::size_t, IoError>> SshConnection::read_some(std::span<char> buffer) {
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), 1U << 30));
    while (true) {
        int got = ssh_channel_read_nonblocking(channel_, buffer.data(), count, 0);
        if (got > 0) co_return static_cast<std::size_t>(got);
        if (got == SSH_ERROR) co_return std::unexpected(library_error(session_));
        // The remote's standard error is never shown, but it must be drained: unread, it keeps
        // the library from reporting the end of the channel.
        char discarded[4096];
        while (ssh_channel_read_nonblocking(channel_, discarded, sizeof discarded, 1) > 0) {
        }
        // Once the channel has seen its end of file, reads no longer take packets off the socket;
        // asking for the exit status does (without blocking, as the session is non-blocking).
        if (ssh_channel_is_eof(channel_) && !exit_status_ && !exit_signal_ && ssh_channel_is_open(channel_)) {
            int status = ssh_channel_get_exit_status(channel_);
            if (status >= 0 && !exit_signal_) exit_status_ = status;
        }
        if (exit_signal_)
            co_return std::unexpected(IoError{IoErrorKind::Other, "remote rejected or terminated the Git command"});
        if (exit_status_ && *exit_status_ != 0 && !exit_status_reported_) {
            exit_status_reported_ = true;
            co_return std::unexpected(
                IoError{IoErrorKind::Other, fmt::format("remote Git command exited with status {}", *exit_status_)});
        }
        if (ssh_channel_is_closed(channel_) || (ssh_channel_is_eof(channel_) && exit_status_) ||
            (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0)
            co_return std::size_t{0};
        bool waited = co_await wait_socket(false);
        if (!waited) co_return std::unexpected(IoError{IoErrorKind::Other, "cancelled"});
    }
}

asio::awaitable<std::expected<void, IoError>> SshConnection::write_all(std::span<const char> bytes) {
    char copy[copy_buffer_size];
    while (!bytes.empty()) {
        std::size_t chunk = std::min(bytes.size(), sizeof copy);
        std::copy_n(bytes.data(), chunk, copy);
        std::size_t taken = 0;
        while (taken < chunk) {
            int sent = ssh_channel_write(channel_, copy + taken, static_cast<std::uint32_t>(chunk - taken));
            if (sent == SSH_ERROR) co_return std::unexpected(library_error(session_));
            taken += static_cast<std::size_t>(sent);
            // Nothing taken: the remote's window is full until it adjusts it.
            if (sent == 0) {
                bool waited = co_await wait_socket(false);
                if (!waited) co_return std::unexpected(IoError{IoErrorKind::Other, "cancelled"});
            }
        }
        int flushed = ssh_blocking_flush(session_, 0);
        while (flushed == SSH_AGAIN) {
            bool waited = co_await wait_socket(true);
            if (!waited) co_return std::unexpected(IoError{IoErrorKind::Other, "cancelled"});
            flushed = ssh_blocking_flush(session_, 0);
        }
        if (flushed == SSH_ERROR) co_return std::unexpected(library_error(session_));
        bytes = bytes.subspan(chunk);
    }
    co_return std::expected<void, IoError>{};
}

asio::awaitable<void> SshConnection::shutdown() {
    if (channel_ != nullptr) {
        ssh_channel_close(channel_);
        bool pending = ssh_blocking_flush(session_, 0) == SSH_AGAIN;
        while (pending) {
            bool waited = co_await wait_socket(true);
            pending = waited && ssh_blocking_flush(session_, 0) == SSH_AGAIN;
        }
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }
    if (session_ != nullptr) {
        ssh_session_set_disconnect_message(session_, "Git operation finished");
        ssh_disconnect(session_);
    }
    co_return;
}

}  // namespace tarvel
