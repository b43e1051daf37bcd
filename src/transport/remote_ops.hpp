#pragma once
// Fetch, pull (fast-forward only) and push of the current branch, as the "git-remote" worker runs
// them: each opens the repository itself and publishes its configuration to the transports for
// exactly the duration of the libgit2 call.

#include "git/error_chain.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

// Fetches the chosen remote's configured refspecs; returns the remote's name.
std::expected<std::string, ErrorChain> fetch_remote(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& remote);

// Fetches, then moves the current branch to its upstream when that is a fast-forward.
std::expected<void, ErrorChain> pull_fast_forward(const std::filesystem::path& repo_path,
                                                  const std::optional<std::string>& remote);

// Pushes the current branch to the branch of the same name on the chosen remote, never forced.
std::expected<void, ErrorChain> push_current_branch(const std::filesystem::path& repo_path,
                                                    const std::optional<std::string>& remote);

}  // namespace tarvel
