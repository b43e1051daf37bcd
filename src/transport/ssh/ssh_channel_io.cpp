// The data path of an open connection: the read pump, the timed write and the closing exchange.
#include "transport/ssh/ssh_connection.hpp"

#include "git/printable_text.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace tarvel {

namespace {
using asio::experimental::as_tuple;
constexpr std::size_t copy_buffer_size = 8192;
constexpr auto socket_retry = std::chrono::milliseconds(50);

IoError library_error(ssh_session session) { return IoError{IoErrorKind::Other, printable_text(ssh_get_error(session))}; }
}  // namespace

SshConnection::SshConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

SshConnection::~SshConnection() {
    // The channel belongs to the session: free it first, and never after a disconnect.
    if (channel_ != nullptr) ssh_channel_free(channel_);
    if (session_ != nullptr) ssh_free(session_);
}

int SshConnection::on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* self) {
    // The remote's standard error is never shown; taking it keeps the channel's window open.
    if (is_stderr == 0 && length > 0) {
        auto& connection = *static_cast<SshConnection*>(self);
        // Output that follows the exit status still belongs before it: sshd sends the status as soon as
        // the command has ended, while what the command wrote last may still be on its way.
        auto end = std::find_if(connection.events_.begin(), connection.events_.end(),
                                [](const ChannelEvent& event) { return event.kind != ChannelEvent::Kind::Data; });
        connection.events_.insert(end, {ChannelEvent::Kind::Data, std::string(static_cast<const char*>(data), length), 0, 0});
    }
    return static_cast<int>(length);
}

void SshConnection::on_exit_status(ssh_session, ssh_channel, int status, void* self) {
    auto& connection = *static_cast<SshConnection*>(self);
    if (connection.exit_seen_) return;
    connection.exit_seen_ = true;
    connection.events_.push_back({ChannelEvent::Kind::ExitStatus, {}, 0, status});
}

void SshConnection::on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* self) {
    auto& connection = *static_cast<SshConnection*>(self);
    if (connection.exit_seen_) return;
    connection.exit_seen_ = true;
    connection.events_.push_back({ChannelEvent::Kind::ExitSignal, {}, 0, 0});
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
    while (true) {
        // The remote's output in the order it was sent, then how the command ended: its exit status
        // is handed out only once the channel's output has ended, as more output may follow it.
        while (!events_.empty()) {
            ChannelEvent& next = events_.front();
            if (next.kind == ChannelEvent::Kind::Data) {
                std::size_t count = std::min(buffer.size(), next.bytes.size() - next.position);
                std::copy_n(next.bytes.data() + next.position, count, buffer.data());
                next.position += count;
                if (next.position == next.bytes.size()) events_.pop_front();
                if (count > 0) co_return count;
                continue;
            }
            if (!output_ended_) break;
            const ChannelEvent event = std::move(next);
            events_.pop_front();
            if (event.kind == ChannelEvent::Kind::ExitSignal)
                co_return std::unexpected(IoError{IoErrorKind::Other, "remote rejected or terminated the Git command"});
            if (event.status != 0)
                co_return std::unexpected(
                    IoError{IoErrorKind::Other, fmt::format("remote Git command exited with status {}", event.status)});
        }
        if (ended_) co_return std::size_t{0};
        // Takes what the socket holds; the callbacks queue it in the order it came.
        const std::size_t queued = events_.size();
        if (ssh_channel_poll(channel_, 0) == SSH_ERROR || ssh_channel_poll(channel_, 1) == SSH_ERROR)
            co_return std::unexpected(library_error(session_));
        // Once the channel has seen its end of file, polling no longer takes packets off the socket;
        // asking for the exit status does (without blocking, as the session is non-blocking).
        if (ssh_channel_is_eof(channel_) && !exit_seen_ && ssh_channel_is_open(channel_))
            (void)ssh_channel_get_exit_status(channel_);
        const bool session_closed = (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
        if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_) || session_closed) output_ended_ = true;
        if (events_.size() != queued) continue;
        if (ssh_channel_is_closed(channel_) || (ssh_channel_is_eof(channel_) && exit_seen_) || session_closed) {
            ended_ = true;
            continue;
        }
        if (output_ended_ && !events_.empty()) continue;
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
