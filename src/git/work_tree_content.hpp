#pragma once
// What stands for a work-tree file's content where the diff did not read its bytes (over the size
// the work-tree diff reads, or binary by attribute): its stat data, cheap enough for every load,
// and its blob id, taken when a discard is asked for and checked again before it acts.

#include "git/error_chain.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tarvel {

// A hash of the file's size, times, inode and mode as lstat gives them; a fixed value when
// nothing stands there. Any write to the file changes its change time, so this changes with it.
std::uint64_t stat_stamp(const std::filesystem::path& file);

// The blob id git gives the file's bytes, unfiltered, in hex; empty when no regular file stands there.
std::expected<std::string, ErrorChain> file_content_id(const std::filesystem::path& file);

// The same for `path` of the work tree of the repository at `repo_path`.
std::expected<std::string, ErrorChain> work_tree_content_id(const std::filesystem::path& repo_path,
                                                            const std::string& path);

}  // namespace tarvel
