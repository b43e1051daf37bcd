#pragma once
// Saving and applying stashes.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel {

// Stashes the index and work-tree changes of tracked files ("WIP" for a blank message); returns
// the stash commit's short id.
std::expected<std::string, ErrorChain> save_stash(const std::filesystem::path& repo_path, std::string_view message);

// Applies stash number `index` (0 is the newest) without dropping it, whichever stash it is now.
std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index);
// The same for the stash a list showed at that number: `shown_id` is its commit's full id (empty
// when none was shown there). When the number names another stash now, nothing is applied and the
// refusal "stash list changed since it was shown" asks for a reload (`ErrorChain::stale`).
std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index,
                                            std::string_view shown_id);

}  // namespace tarvel
