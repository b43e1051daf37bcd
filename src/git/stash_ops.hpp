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

// Applies stash number `index` (0 is the newest) without dropping it.
std::expected<void, ErrorChain> apply_stash(const std::filesystem::path& repo_path, std::uint64_t index);

}  // namespace tarvel
