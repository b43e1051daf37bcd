#pragma once
// Staging, unstaging and discarding one hunk of one file, and discarding a file's work-tree changes.

#include "git/error_chain.hpp"
#include "git/hunk_identity.hpp"

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

// Stages hunk `hunk` of the file's unstaged changes, as it was shown.
std::expected<void, ErrorChain> stage_hunk(const std::filesystem::path& repo_path, const std::string& path,
                                           std::uint64_t hunk, const HunkIdentity& shown);
// Takes hunk `hunk` of the file's staged changes back out of the index, as it was shown.
std::expected<void, ErrorChain> unstage_hunk(const std::filesystem::path& repo_path, const std::string& path,
                                             std::uint64_t hunk, const HunkIdentity& shown);

// Undoes hunk `hunk` of the file's unstaged changes in the work tree, as it was shown.
std::expected<void, ErrorChain> discard_hunk_in_worktree(const std::filesystem::path& repo_path,
                                                         const std::string& path, std::uint64_t hunk,
                                                         const HunkIdentity& shown);

// Throws away the file's unstaged changes; an untracked file is deleted. Staged changes stay.
std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& path);

// What a file discard is bound to: the `file_identity` of the file's shown work-tree diff (that of
// an empty diff when none was shown) and, for a file that diff did not read, its
// `work_tree_content_id` when the discard was asked for.
struct ShownFile {
    std::uint64_t identity = 0;
    std::optional<std::string> content;
};

// The same, bound to what was shown: refused with "file changed since it was shown" unless the
// file's work-tree diff still has the shown identity and the file still the shown content.
std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& path,
                                             const ShownFile& shown);

// Picks the delta of one file out of a diff.
struct HunkFilter {
    std::string path;
};

inline constexpr int apply_this = 0;
inline constexpr int skip_this = 1;

int delta_path_filter(HunkFilter& state, const git_diff_delta* delta);

}  // namespace tarvel
