#include "transport/network_context.hpp"

#include "transport/error_handover.hpp"

#include <utility>

namespace tarvel {

namespace {

thread_local ConfigHandle slot;

}  // namespace

NetworkContextGuard::NetworkContextGuard(NetworkContextGuard&& other) noexcept
    : previous_(std::move(other.previous_)), active_(std::exchange(other.active_, false)) {}

NetworkContextGuard::~NetworkContextGuard() {
    if (!active_) return;
    // The published configuration is released after the slot holds its old content again.
    ConfigHandle published = std::exchange(slot, std::move(previous_));
}

NetworkContextGuard set_network_context(ConfigHandle config) {
    return NetworkContextGuard(std::exchange(slot, std::move(config)));
}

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
