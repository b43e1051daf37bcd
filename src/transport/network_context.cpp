#include "transport/network_context.hpp"

#include "transport/error_handover.hpp"

#include <utility>

namespace tarvel {

namespace {

thread_local ConfigHandle slot;
thread_local std::optional<std::string> name_slot;

}  // namespace

NetworkContextGuard::NetworkContextGuard(NetworkContextGuard&& other) noexcept
    : previous_(std::move(other.previous_)),
      previous_name_(std::move(other.previous_name_)),
      active_(std::exchange(other.active_, false)) {}

NetworkContextGuard::~NetworkContextGuard() {
    if (!active_) return;
    // The published configuration is released after the slot holds its old content again.
    name_slot = std::move(previous_name_);
    ConfigHandle published = std::exchange(slot, std::move(previous_));
}

NetworkContextGuard set_network_context(ConfigHandle config, std::optional<std::string> remote_name) {
    auto previous_name = std::exchange(name_slot, std::move(remote_name));
    return NetworkContextGuard(std::exchange(slot, std::move(config)), std::move(previous_name));
}

std::optional<std::string> network_remote_name() { return name_slot; }

std::expected<ConfigHandle, LibraryError> network_repository_config() {
    if (!slot) return std::unexpected(program_failure("network operation has no repository context"));
    git_config* snapshot = nullptr;
    if (int rc = git_config_snapshot(&snapshot, slot.get()); rc < 0) {
        return std::unexpected(last_library_error(rc));
    }
    return ConfigHandle(snapshot);
}

bool network_context_is_set() { return slot != nullptr; }

}  // namespace tarvel
