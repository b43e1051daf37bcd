#pragma once
// Entry of the program's SSH transport, registered for "ssh", "git+ssh" and "ssh+git" (libgit2
// also routes scp-like "host:path" addresses here). The factory refuses configurations that ask
// for an external SSH program and wraps an SshSubtransport in libgit2's stateful smart transport.

#include "git/error_chain.hpp"
#include "transport/smart_subtransport.hpp"
#include "transport/ssh/poisonable_lock.hpp"
#include "transport/ssh/ssh_time_limits.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tarvel {

class SshSession;

std::expected<TransportHandle, LibraryError> ssh_transport_factory(git_remote* owner);
// The same with other time limits (tests shorten them).
std::expected<TransportHandle, LibraryError> ssh_transport_factory_with_limits(git_remote* owner, SshTimeLimits limits);

class SshSubtransport final : public SmartSubtransport {
public:
    SshSubtransport(std::optional<std::string> default_user, SshTimeLimits limits)
        : default_user_(std::move(default_user)), limits_(limits) {}

    std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url, SmartService service) override;
    std::expected<void, LibraryError> close() override;

private:
    std::optional<std::string> default_user_;
    SshTimeLimits limits_;
    PoisonableLock slot_lock_;
    std::shared_ptr<SshSession> slot_;
};

// "SSH: " and the chain's outermost message, with no class and the generic code.
LibraryError ssh_error_to_git_error(const ErrorChain& chain);
// A broken lock, as libgit2 is told of it.
LibraryError map_ssh_lock_error();

}  // namespace tarvel
