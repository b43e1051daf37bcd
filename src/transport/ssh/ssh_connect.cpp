// Opening the connection: TCP, key exchange with our algorithm lists, the host-key decision,
// agent authentication one identity at a time, the session channel and the exec request.
#include "git/printable_text.hpp"
#include "transport/ssh/known_hosts.hpp"
#include "transport/ssh/ssh_agent.hpp"
#include "transport/ssh/ssh_config.hpp"
#include "transport/ssh/ssh_connection.hpp"
#include "vesk_rt/runtime.hpp"
#include "vesk_rt/time_limit.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <span>
#include <filesystem>
#include <mutex>

namespace tarvel {

namespace {

using asio::experimental::as_tuple;
using Opened = std::expected<std::unique_ptr<SshConnection>, ErrorChain>;

// Offered in this order; names the library does not know are left out by it.
constexpr const char* key_exchanges =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,"
    "diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,ext-info-c,ext-info-s,kex-strict-c-v00@openssh.com,"
    "kex-strict-s-v00@openssh.com";
// RSA host keys only with SHA-2 signatures: OpenSSH refuses SHA-1 "ssh-rsa" ones too.
constexpr std::string_view host_key_algorithms[] = {"ssh-ed25519",        "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                                    "ecdsa-sha2-nistp521", "rsa-sha2-512",        "rsa-sha2-256"};
constexpr const char* ciphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* macs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* compressions = "none,zlib,zlib@openssh.com";

asio::awaitable<std::expected<asio::ip::tcp::socket, ErrorChain>> connect_tcp(const SshTarget& target) {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(executor);
    auto [resolve_error, results] =
        co_await resolver.async_resolve(target.host, std::to_string(target.port), as_tuple(asio::use_awaitable));
    if (resolve_error) co_return refusal(resolve_error.message());
    if (results.empty()) co_return refusal("could not resolve to any address");
    std::error_code last;
    for (const auto& entry : results) {
        asio::ip::tcp::socket socket(executor);
        auto [connect_error] = co_await socket.async_connect(entry.endpoint(), as_tuple(asio::use_awaitable));
        if (!connect_error) co_return std::move(socket);
        last = connect_error;
    }
    co_return refusal(last.message());
}

constexpr std::string_view ssh_connect_timed_out = "SSH connection or authentication timed out";
constexpr std::string_view no_accepted_identity = "SSH agent has no accepted public-key identity";

// The library's error text carries what the server said; it is cleaned like every such text.
std::string library_text(ssh_session session) { return printable_text(ssh_get_error(session)); }

// libssh 0.10 leaks its agent buffers when ssh_userauth_agent is resumed after SSH_AUTH_AGAIN or
// called for a second round, so one round runs blocking, bounded by what is left of the deadline.
int authenticate_blocking(ssh_session session, SshDeadline deadline) {
    // Each wait of the library may last past the deadline: the deadline is the caller's to enforce
    // (it gives up on this thread then), and a wait cut short would read as a refused key.
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now()).count();
    long seconds = std::max<long>(1, static_cast<long>(left) + 1);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_set_blocking(session, 1);
    int rc = ssh_userauth_agent(session, nullptr);
    ssh_set_blocking(session, 0);
    return rc;
}

}  // namespace

struct SshConnection::Steps {
    static std::expected<void, ErrorChain> configure(SshConnection& c, const SshTarget& target,
                                                     const std::string& host_keys) {
        static std::once_flag initialised;
        std::call_once(initialised, [] { ssh_init(); });
        c.session_ = ssh_new();
        if (c.session_ == nullptr) return refusal("cannot create SSH session");
        int fd = ::dup(c.socket_.native_handle());  // the library closes its own copy
        if (fd < 0) return std::unexpected(ErrorChain::system_errno(errno));
        const std::uint32_t rekey_time_seconds = 3600;  // the library counts this option in seconds
        const std::uint64_t rekey_bytes = 1ULL << 30;
        const unsigned port = target.port;
        const bool no = false;
        const int off = 0;
        // libssh 0.10 has no setting for the channel window (2 MiB wanted), the packet size (32 KiB),
        // the channel queue (100 messages) or the group-exchange sizes; its own values apply. It
        // sends no keepalives, and the read limit stands in for the 60-second inactivity limit.
        struct Option { ssh_options_e option; const void* value; };
        const Option options[] = {
            {SSH_OPTIONS_FD, &fd},
            {SSH_OPTIONS_PROCESS_CONFIG, &no},
            {SSH_OPTIONS_HOST, target.host.c_str()},
            {SSH_OPTIONS_PORT, &port},
            {SSH_OPTIONS_USER, target.user.c_str()},
            {SSH_OPTIONS_KNOWNHOSTS, "/dev/null"},
            {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
            {SSH_OPTIONS_GSSAPI_AUTH, &off},
            {SSH_OPTIONS_KEY_EXCHANGE, key_exchanges},
            {SSH_OPTIONS_HOSTKEYS, host_keys.c_str()},
            {SSH_OPTIONS_CIPHERS_C_S, ciphers},
            {SSH_OPTIONS_CIPHERS_S_C, ciphers},
            {SSH_OPTIONS_HMAC_C_S, macs},
            {SSH_OPTIONS_HMAC_S_C, macs},
            {SSH_OPTIONS_COMPRESSION_C_S, compressions},
            {SSH_OPTIONS_COMPRESSION_S_C, compressions},
            {SSH_OPTIONS_REKEY_DATA, &rekey_bytes},
            {SSH_OPTIONS_REKEY_TIME, &rekey_time_seconds},
        };
        for (const auto& [option, value] : options) {
            if (ssh_options_set(c.session_, option, value) < 0) {
                if (option == SSH_OPTIONS_FD) ::close(fd);
                if (option == SSH_OPTIONS_USER)
                    return refusal(fmt::format("invalid SSH username \"{}\"", printable_text(target.user)));
                if (option == SSH_OPTIONS_HOST)
                    return refusal(fmt::format("invalid SSH host \"{}\"", printable_text(target.host)));
                return refusal(fmt::format("SSH option {} refused: {}", static_cast<int>(option), library_text(c.session_)));
            }
        }
        ssh_set_blocking(c.session_, 0);
        return {};
    }

    static asio::awaitable<std::expected<void, ErrorChain>> handshake(SshConnection& c) {
        while (true) {
            int rc = ssh_connect(c.session_);
            if (rc == SSH_OK) co_return std::expected<void, ErrorChain>{};
            if (rc == SSH_ERROR) co_return refusal(library_text(c.session_));
            bool waited = co_await c.wait_socket(false);
            if (!waited) co_return refusal("cancelled");
        }
    }

    static std::expected<void, ErrorChain> check_server_key(SshConnection& c, const SshTarget& target,
                                                            const std::filesystem::path& known_hosts) {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(c.session_, &key) < 0) return refusal(library_text(c.session_));
        char* base64 = nullptr;
        int exported = ssh_pki_export_pubkey_base64(key, &base64);
        ssh_key_free(key);
        if (exported < 0 || base64 == nullptr) return refusal("cannot read the server's host key");
        auto server_key = parse_ssh_public_key_base64(base64);
        ssh_string_free_char(base64);
        if (!server_key) return std::unexpected(server_key.error());
        return check_known_hosts_file(known_hosts, looked_up_host(target), target.port, *server_key);
    }

    // OpenSSH looks the host name up lower-cased.
    static std::string looked_up_host(const SshTarget& target) {
        std::string host = target.host;
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return host;
    }

    // The key types known_hosts holds for the host are asked for first, as OpenSSH does, so a host
    // listed only under an older key type is still recognised.
    static std::string host_key_preference(const SshTarget& target, const std::filesystem::path& known_hosts) {
        auto known = known_host_key_types_in_file(known_hosts, looked_up_host(target), target.port);
        return fmt::format("{}", fmt::join(order_host_key_algorithms(host_key_algorithms, known), ","));
    }

    // TCP, key exchange and the host-key decision.
    static asio::awaitable<std::expected<std::unique_ptr<SshConnection>, ErrorChain>> reach(
        SshTarget target, std::filesystem::path known_hosts) {
        auto socket = co_await connect_tcp(target);
        if (!socket) co_return std::unexpected(socket.error());
        auto connection = std::make_unique<SshConnection>(std::move(*socket));
        if (auto configured = configure(*connection, target, host_key_preference(target, known_hosts)); !configured)
            co_return std::unexpected(configured.error());
        if (auto shaken = co_await handshake(*connection); !shaken) co_return std::unexpected(shaken.error());
        if (auto trusted = check_server_key(*connection, target, known_hosts); !trusted)
            co_return std::unexpected(trusted.error());
        co_return std::move(connection);
    }

    static asio::awaitable<std::expected<void, ErrorChain>> start_command(SshConnection& c, std::string command) {
        c.channel_ = ssh_channel_new(c.session_);
        if (c.channel_ == nullptr) co_return refusal(library_text(c.session_));
        ssh_callbacks_init(&c.callbacks_);
        c.callbacks_.userdata = &c;
        c.callbacks_.channel_data_function = &SshConnection::on_data;
        c.callbacks_.channel_exit_status_function = &SshConnection::on_exit_status;
        c.callbacks_.channel_exit_signal_function = &SshConnection::on_exit_signal;
        ssh_set_channel_callbacks(c.channel_, &c.callbacks_);
        int rc = ssh_channel_open_session(c.channel_);
        while (rc == SSH_AGAIN) {
            bool waited = co_await c.wait_socket(false);
            if (!waited) co_return refusal("cancelled");
            rc = ssh_channel_open_session(c.channel_);
        }
        if (rc != SSH_OK) co_return refusal(library_text(c.session_));
        rc = ssh_channel_request_exec(c.channel_, command.c_str());
        while (rc == SSH_AGAIN) {
            bool waited = co_await c.wait_socket(false);
            if (!waited) co_return refusal("cancelled");
            rc = ssh_channel_request_exec(c.channel_, command.c_str());
        }
        // The library waits for the reply; a refusal is the server's answer to the exec request.
        if (rc != SSH_OK) co_return refusal("remote rejected or terminated the Git command");
        co_return std::expected<void, ErrorChain>{};
    }
};

// The library's agent authentication, which can only run blocking, on a thread of its own: a
// runtime thread must never wait in it, and the worker must be able to give up on it at the
// deadline or when the server hangs up. The run owns the connection until it hands it back; a run
// that was given up on ends alone (every wait of the library is bounded) and frees it.
struct SshConnection::Authentication {
    std::unique_ptr<SshConnection> connection;
    AgentConnection agent;
    std::vector<AgentIdentity> identities;
    SshDeadline deadline;

    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::expected<void, ErrorChain> outcome;
    std::optional<std::string> disconnect_reason;  // what the server said when it hung up

    Authentication(std::unique_ptr<SshConnection> c, AgentConnection a, std::vector<AgentIdentity> i, SshDeadline d)
        : connection(std::move(c)), agent(std::move(a)), identities(std::move(i)), deadline(d) {}

    // The library reports a server's disconnect message only in its log (its error text is not
    // safe to read from another thread while it waits); the log settings are per thread.
    static void on_log(int, const char*, const char* text, void* self) {
        std::string_view line(text ? text : "");
        constexpr std::string_view marker = "SSH_MSG_DISCONNECT";
        auto at = line.find(marker);
        if (at == std::string_view::npos) return;
        line.remove_prefix(at + marker.size());
        if (auto colon = line.find(':'); colon != std::string_view::npos) line.remove_prefix(colon + 1);
        auto& run = *static_cast<Authentication*>(self);
        std::lock_guard guard(run.lock);
        if (!run.disconnect_reason) run.disconnect_reason = std::string(line);
        run.changed.notify_all();
    }

    void execute() {
        ssh_set_log_userdata(this);
        ssh_set_log_callback(&Authentication::on_log);
        ssh_set_log_level(SSH_LOG_PACKET);
        auto result = rounds();
        ssh_set_log_callback(nullptr);
        ssh_set_log_level(SSH_LOG_NOLOG);
        std::lock_guard guard(lock);
        outcome = std::move(result);
        done = true;
        changed.notify_all();
    }

    // Each identity is shown to the library alone, so a refused key moves on to the next one.
    std::expected<void, ErrorChain> rounds() {
        SshConnection& c = *connection;
        AgentRelay relay(agent, deadline);
        if (!relay.started()) return std::unexpected(ErrorChain::system_errno(errno).with_context("cannot connect to SSH agent"));
        if (ssh_set_agent_socket(c.session_, relay.take_library_end()) < 0) return refusal(library_text(c.session_));
        // The library tries the listed keys in order and stops at the first accepted one; after a
        // partial success it stops too, and the keys after the one that signed get their own round.
        std::span<const AgentIdentity> remaining(identities);
        while (!remaining.empty()) {
            relay.offer({remaining.begin(), remaining.end()});
            int rc = authenticate_blocking(c.session_, deadline);
            if (rc == SSH_AUTH_SUCCESS) return {};
            if (rc == SSH_AUTH_ERROR) return refusal(library_text(c.session_));
            if (rc != SSH_AUTH_PARTIAL) break;
            auto signer = std::find_if(remaining.begin(), remaining.end(),
                                       [&](const AgentIdentity& identity) { return identity.blob == relay.last_signed_key(); });
            if (signer == remaining.end()) break;
            remaining = remaining.subspan(static_cast<std::size_t>(signer - remaining.begin()) + 1);
        }
        return refusal(std::string(no_accepted_identity));
    }
};

namespace {

// The part of the deadline still ahead, never negative.
std::chrono::steady_clock::duration left_until(SshDeadline deadline) {
    return std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

// One network step on the shared runtime, bounded by what is left of the deadline.
template <class T>
std::expected<T, ErrorChain> run_step(asio::awaitable<std::expected<T, ErrorChain>> step, SshDeadline deadline) {
    auto outcome = vesk_rt::block_on(vesk_rt::app::app(), vesk_rt::with_time_limit(std::move(step), left_until(deadline)));
    if (!outcome) return refusal(outcome.error().display());
    if (!*outcome) return refusal(std::string(ssh_connect_timed_out));
    return std::move(**outcome);
}

bool peer_hung_up(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

std::expected<std::unique_ptr<SshConnection>, ErrorChain> SshConnection::open(SshTarget target, std::string command,
                                                                              SshDeadline deadline) {
    auto home = ssh_home_directory();
    if (!home) return refusal("no home directory for SSH host trust");
    auto known_hosts = *home / ".ssh" / "known_hosts";
    const std::vector<std::filesystem::path> identity_files = target.identity_files;
    auto reached = run_step(Steps::reach(std::move(target), std::move(known_hosts)), deadline);
    if (!reached) return std::unexpected(reached.error());

    auto agent = AgentConnection::from_environment();
    if (!agent) return std::unexpected(agent.error());
    auto identities = agent->identities(deadline);
    if (!identities) {
        if (std::chrono::steady_clock::now() >= deadline) return refusal(std::string(ssh_connect_timed_out));
        return std::unexpected(identities.error());
    }
    std::erase_if(*identities, [](const AgentIdentity& identity) { return identity.is_certificate(); });
    if (identities->empty()) return refusal(std::string(no_accepted_identity));
    prefer_configured_identities(*identities, identity_files);

    const int fd = (*reached)->socket_.native_handle();
    auto run = std::make_shared<Authentication>(std::move(*reached), std::move(*agent), std::move(*identities), deadline);
    try {
        std::thread([run] { run->execute(); }).detach();
    } catch (const std::system_error& failure) {
        return refusal(fmt::format("cannot start SSH authentication: {}", failure.what()));
    }
    constexpr auto slice = std::chrono::milliseconds(50);
    constexpr auto hang_up_grace = std::chrono::milliseconds(500);  // for the server's reason to be read
    std::unique_lock guard(run->lock);
    std::optional<std::chrono::steady_clock::time_point> hung_up_at;
    while (!run->done) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ::shutdown(fd, SHUT_RDWR);  // the run's waits end on the closed socket
            return refusal(std::string(ssh_connect_timed_out));
        }
        if (!hung_up_at && peer_hung_up(fd)) hung_up_at = now;
        if (hung_up_at && (run->disconnect_reason || now - *hung_up_at >= hang_up_grace)) {
            ::shutdown(fd, SHUT_RDWR);
            if (run->disconnect_reason)
                return refusal(fmt::format("SSH server closed the connection: {}", printable_text(*run->disconnect_reason)));
            return refusal("SSH server closed the connection during authentication");
        }
        run->changed.wait_for(guard, std::min<std::chrono::steady_clock::duration>(slice, deadline - now));
    }
    if (!run->outcome) {
        if (std::chrono::steady_clock::now() >= deadline) return refusal(std::string(ssh_connect_timed_out));
        if (run->disconnect_reason)
            return refusal(fmt::format("SSH server closed the connection: {}", printable_text(*run->disconnect_reason)));
        return std::unexpected(run->outcome.error());
    }
    auto connection = std::move(run->connection);
    guard.unlock();

    auto started = run_step(Steps::start_command(*connection, command), deadline);
    if (!started) return std::unexpected(started.error());
    return connection;
}

}  // namespace tarvel
