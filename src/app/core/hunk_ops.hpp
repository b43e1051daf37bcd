#pragma once
// Staging, unstaging and discarding one hunk of one file, and discarding a file's work-tree changes.

#include "app/core/diff_parser.hpp"
#include "app/core/error_chain.hpp"

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

// What identifies a hunk as the user saw it: its header numbers and a hash of its lines. An
// operation acts only when the hunk it computes afresh has the same identity.
struct HunkIdentity {
    std::uint32_t old_start = 0;
    std::uint32_t old_count = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_count = 0;
    std::uint64_t lines_hash = 0;

    bool operator==(const HunkIdentity&) const = default;
};

// The identity of hunk `hunk` of a parsed file diff (a DiffMap entry); absent when there is no such hunk.
std::optional<HunkIdentity> hunk_identity(const FileDiff& file, std::uint64_t hunk);

// Stages (unstage false) or unstages (unstage true) hunk `hunk` of `path`, as it was shown.
std::expected<void, ErrorChain> apply_hunk_to_index(const std::filesystem::path& repo_path, const std::string& path,
                                                    std::uint64_t hunk, const HunkIdentity& shown, bool unstage);

// Undoes hunk `hunk` of the file's unstaged changes in the work tree, as it was shown.
std::expected<void, ErrorChain> discard_hunk_in_worktree(const std::filesystem::path& repo_path,
                                                         const std::string& path, std::uint64_t hunk,
                                                         const HunkIdentity& shown);

// Throws away the file's unstaged changes; an untracked file is deleted. Staged changes stay.
std::expected<void, ErrorChain> discard_path(const std::filesystem::path& repo_path, const std::string& path);

// Restricts one git_apply to one hunk of one file.
struct HunkFilter {
    std::string path;
    std::uint64_t wanted = 0;
    std::uint64_t offered = 0;
    bool seen = false;
};

inline constexpr int apply_this = 0;
inline constexpr int skip_this = 1;

int delta_path_filter(HunkFilter& state, const git_diff_delta* delta);
int hunk_ordinal_filter(HunkFilter& state, const git_diff_hunk* hunk);

}  // namespace tarvel
