#pragma once
// The configuration of the repository whose fetch or push runs on this thread. libgit2 calls a
// transport factory without naming the repository, so the fetch or push publishes its
// configuration here for exactly the duration of the libgit2 call, and the factory, which libgit2
// runs on the same thread, takes a snapshot of it.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <expected>

namespace tarvel {

// Holds what the slot held before it was set; dropping it puts that back and releases the
// configuration that was set.
class [[nodiscard]] NetworkContextGuard {
public:
    NetworkContextGuard(NetworkContextGuard&& other) noexcept;
    NetworkContextGuard& operator=(NetworkContextGuard&&) = delete;
    NetworkContextGuard(const NetworkContextGuard&) = delete;
    ~NetworkContextGuard();

private:
    friend NetworkContextGuard set_network_context(ConfigHandle config);
    explicit NetworkContextGuard(ConfigHandle previous) : previous_(std::move(previous)) {}
    ConfigHandle previous_;
    bool active_ = true;
};

// Puts `config` into the calling thread's slot.
NetworkContextGuard set_network_context(ConfigHandle config);

// A read-only snapshot of the published configuration; "network operation has no repository
// context" when nothing is published on this thread.
std::expected<ConfigHandle, LibraryError> network_repository_config();

// Whether this thread has a configuration published (for checks after an operation).
bool network_context_is_set();

}  // namespace tarvel
