#pragma once
// Remotes on this machine (a path or a file:// URL) are served as git serves them: the remote's
// own git-upload-pack or git-receive-pack runs as a child and speaks the smart protocol over its
// pipes, so the remote's hooks and receive settings apply. libgit2's built-in local transport
// writes objects and references itself and would bypass them.

#include "git/error_chain.hpp"
#include "transport/smart_subtransport.hpp"

#include <git2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

// Whether git reaches `url` through its local transport: a file:// URL, or no scheme and no colon
// before the first slash (else "host:path" is an SSH address).
bool is_local_url(std::string_view url);

// A local `url` as the remote's path, resolved as git resolves it: a relative path against the
// work tree's top (or the git directory of a bare repository), never the process's directory. A
// file:// URL must name an absolute path. Other URLs come back unchanged.
std::expected<std::string, ErrorChain> resolve_local_url(git_repository* repo, std::string_view url);

// The libgit2 transport factory for a resolved local remote (git_remote_callbacks::transport).
int local_transport_entry(git_transport** out, git_remote* owner, void* payload);

// Runs `git-upload-pack` or `git-receive-pack` for the path of a resolved local URL. Stateful:
// one child carries the reference listing and the exchange that follows.
class LocalSubtransport final : public SmartSubtransport {
public:
    explicit LocalSubtransport(std::chrono::milliseconds idle_limit = std::chrono::minutes(5))
        : idle_limit_(idle_limit) {}
    std::expected<std::unique_ptr<TransportStream>, LibraryError> action(std::string_view url,
                                                                         SmartService service) override;
    std::expected<void, LibraryError> close() override { return {}; }

private:
    std::chrono::milliseconds idle_limit_;
};

}  // namespace tarvel
