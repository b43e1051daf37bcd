#pragma once
// Which remote a fetch, pull or push talks to.

#include "git/error_chain.hpp"
#include "git/remote_config.hpp"

#include <git2.h>

#include <expected>
#include <optional>
#include <string>

namespace tarvel {

// A requested name must match a configured remote exactly; without one, "origin", else the
// first remote in name order (as git_remote_list gives them). The current branch's upstream plays
// no part.
std::expected<std::string, ErrorChain> choose_remote(const RemoteConfig& remotes,
                                                     const std::optional<std::string>& requested);
// The same from the repository's configuration.
std::expected<std::string, ErrorChain> choose_remote(git_repository* repo, const std::optional<std::string>& requested);

}  // namespace tarvel
