#include "transport/ssh/ssh_transport.hpp"

#include "transport/error_handover.hpp"
#include "transport/network_context.hpp"
#include "transport/ssh/ssh_address.hpp"
#include "transport/ssh/ssh_config.hpp"
#include "transport/ssh/ssh_connection.hpp"
#include "transport/ssh/ssh_session.hpp"
#include "vesk_rt/runtime.hpp"
#include "vesk_rt/time_limit.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tarvel {

namespace {

bool config_has_string(git_config* config, const char* key) {
    const char* value = nullptr;
    return git_config_get_string(&value, config, key) == 0;
}

std::optional<std::string> config_string(git_config* config, const char* key) {
    const char* value = nullptr;
    if (git_config_get_string(&value, config, key) != 0 || value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string_view service_program(SmartService service) {
    switch (service) {
    case SmartService::ReceivePackList:
    case SmartService::ReceivePack: return "git-receive-pack";
    case SmartService::UploadPackList:
    case SmartService::UploadPack: break;
    }
    return "git-upload-pack";
}

std::expected<std::unique_ptr<SshConnection>, LibraryError> connect_within(const SshTarget& target, std::string command,
                                                                           std::chrono::milliseconds limit) {
    auto connected = SshConnection::open(target, std::move(command), std::chrono::steady_clock::now() + limit);
    if (!connected) return std::unexpected(ssh_error_to_git_error(connected.error()));
    return std::move(*connected);
}

}  // namespace

LibraryError ssh_error_to_git_error(const ErrorChain& chain) {
    return program_failure(fmt::format("SSH: {}", chain.outermost_text()));
}

LibraryError map_ssh_lock_error() { return program_failure("SSH: poisoned lock: another task failed inside"); }

std::expected<TransportHandle, LibraryError> ssh_transport_factory(git_remote* owner) {
    return ssh_transport_factory_with_limits(owner, SshTimeLimits{});
}

std::expected<TransportHandle, LibraryError> ssh_transport_factory_with_limits(git_remote* owner, SshTimeLimits limits) {
    std::optional<std::string> default_user;
    {
        auto config = network_repository_config();
        if (!config) return std::unexpected(config.error());
        if (config_has_string(config->get(), "core.sshCommand") || std::getenv("GIT_SSH_COMMAND") != nullptr ||
            std::getenv("GIT_SSH") != nullptr)
            return std::unexpected(program_failure("custom SSH commands are unsupported by the built-in SSH transport"));
        default_user = config_string(config->get(), "credential.username");
    }
    return stateful_smart_transport(owner, std::make_unique<SshSubtransport>(std::move(default_user), limits));
}

std::expected<std::unique_ptr<TransportStream>, LibraryError> SshSubtransport::action(std::string_view url,
                                                                                     SmartService service) {
    auto parsed = parse_ssh_address(url);
    if (!parsed) return std::unexpected(ssh_error_to_git_error(parsed.error()));
    auto configured = apply_ssh_config(std::move(*parsed));
    if (!configured) return std::unexpected(ssh_error_to_git_error(configured.error()));
    auto target = complete_ssh_target(std::move(*configured), default_user_);
    if (!target) return std::unexpected(ssh_error_to_git_error(target.error()));
    auto connection = connect_within(*target, ssh_remote_command(service_program(service), target->path), limits_.connect);
    if (!connection) return std::unexpected(connection.error());
    auto session = std::make_shared<SshSession>(std::move(*connection), limits_);

    auto guard = slot_lock_.lock();
    if (!guard) return std::unexpected(map_ssh_lock_error());
    // The new session is released on return, which closes it.
    if (slot_) return std::unexpected(program_failure("SSH session is already open"));
    slot_ = session;
    return std::make_unique<SshStream>(std::move(session));
}

std::expected<void, LibraryError> SshSubtransport::close() {
    auto slot_guard = slot_lock_.lock();
    if (!slot_guard) return std::unexpected(map_ssh_lock_error());
    auto session = std::exchange(slot_, nullptr);
    if (!session) return {};
    auto session_guard = session->lock.lock();
    if (!session_guard) return std::unexpected(map_ssh_lock_error());
    session->close_once();
    return {};
}

}  // namespace tarvel
