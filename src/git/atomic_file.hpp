#pragma once
// Replacing a work-tree file's content so that a crash at any moment leaves the old file or the new
// one, never a truncated one: the new bytes go to a file of their own, which is renamed into place.

#include "git/error_chain.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

namespace tarvel {

// Writes `content` to `file` with the permission bits `mode`, through a file in `staging` (the git
// directory), or beside `file` when `staging` is on another file system.
std::expected<void, ErrorChain> replace_file_content(const std::filesystem::path& file, std::string_view content,
                                                     mode_t mode, const std::filesystem::path& staging);

}  // namespace tarvel
