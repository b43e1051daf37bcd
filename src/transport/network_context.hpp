#pragma once
// The configuration of the repository whose fetch or push runs on this thread. libgit2 calls a
// transport factory without naming the repository, so the fetch or push publishes its
// configuration here for exactly the duration of the libgit2 call, and the factory, which libgit2
// runs on the same thread, takes a snapshot of it.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <expected>
#include <optional>
#include <string>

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
    friend NetworkContextGuard set_network_context(ConfigHandle config, std::optional<std::string> remote_name);
    NetworkContextGuard(ConfigHandle previous, std::optional<std::string> previous_name)
        : previous_(std::move(previous)), previous_name_(std::move(previous_name)) {}
    ConfigHandle previous_;
    std::optional<std::string> previous_name_;
    bool active_ = true;
};

// Puts `config` into the calling thread's slot, with the name of the remote being reached.
NetworkContextGuard set_network_context(ConfigHandle config, std::optional<std::string> remote_name = std::nullopt);

// A read-only snapshot of the published configuration; "network operation has no repository
// context" when nothing is published on this thread.
std::expected<ConfigHandle, LibraryError> network_repository_config();

// The configured name of the remote the running fetch or push reaches. libgit2 talks to an unnamed
// remote made from its URL (its named lookups leak), so git_remote_name of a factory's remote is
// null: settings keyed by the remote's name (remote.<name>.proxy, say) are found through this.
std::optional<std::string> network_remote_name();

// Whether this thread has a configuration published (for checks after an operation).
bool network_context_is_set();

}  // namespace tarvel
