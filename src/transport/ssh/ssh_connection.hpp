#pragma once
// One SSH connection carrying one Git service call: the TCP socket, the SSH library's session and
// the session channel the remote command runs on. Every operation is an asynchronous step run on
// the shared runtime; the library is used non-blocking and waits on the socket through asio.

#include "git/error_chain.hpp"
#include "transport/ssh/ssh_address.hpp"
#include "transport/ssh/ssh_time_limits.hpp"
#include "transport/transport_stream.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tarvel {

class SshConnection {
public:
    explicit SshConnection(asio::ip::tcp::socket socket);
    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Connects, checks the host key against ~/.ssh/known_hosts, authenticates through the agent
    // and starts `command`, all before `deadline`; blocks the calling worker thread. The network
    // steps run on the shared runtime; the library's blocking agent authentication runs on a thread
    // of its own, which is left to finish alone when the deadline passes or the server hangs up.
    static std::expected<std::unique_ptr<SshConnection>, ErrorChain> open(
        SshTarget target, std::string command, std::chrono::steady_clock::time_point deadline);

    // Bytes of the remote command's output (0 at its end), or why there are none.
    asio::awaitable<std::expected<std::size_t, IoError>> read_some(std::span<char> buffer);
    // Hands every byte to the channel and the socket.
    asio::awaitable<std::expected<void, IoError>> write_all(std::span<const char> bytes);
    // Channel close, then disconnect ("Git operation finished", reason 11).
    asio::awaitable<void> shutdown();

private:
    struct Steps;
    friend struct Steps;
    struct Authentication;
    friend struct Authentication;

    // Waits until the socket is readable (or writable), at most a short while, so that output the
    // library still holds is retried too. False when the step was cancelled.
    asio::awaitable<bool> wait_socket(bool writable);
    static int on_data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr, void* self);
    static void on_exit_status(ssh_session, ssh_channel, int status, void* self);
    static void on_exit_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* self);

    asio::ip::tcp::socket socket_;
    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};
    // One data message, or the command's end, as the channel delivered them.
    struct ChannelEvent {
        enum class Kind { Data, ExitStatus, ExitSignal } kind;
        std::string bytes;
        std::size_t position = 0;  // of the next unread byte
        int status = 0;
    };
    std::deque<ChannelEvent> events_;
    bool exit_seen_ = false;
    bool output_ended_ = false;  // end of file, close or hang-up seen: no more output will come
    bool ended_ = false;         // the channel has ended; nothing more will be queued
};

}  // namespace tarvel
