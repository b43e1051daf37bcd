#pragma once
// File-level index operations and the commit: each opens the repository, does one thing, releases it.

#include "git/error_chain.hpp"

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvel {

// git's refusal of a commit while the index holds an unresolved conflict.
inline constexpr std::string_view unmerged_refusal = "Committing is not possible because you have unmerged files.";

// Stages one file's work-tree state; a file gone from the work tree is removed from the index.
std::expected<void, ErrorChain> stage_path(const std::filesystem::path& repo_path, const std::string& path);

// Puts exactly this path's HEAD state back into the index (removes it when HEAD has none).
std::expected<void, ErrorChain> unstage_path(const std::filesystem::path& repo_path, const std::string& path);

// The same two on an index already held (an `IndexTransaction`'s), without writing it.
std::expected<void, ErrorChain> stage_path_in(git_repository* repo, git_index* index, const std::string& path);
std::expected<void, ErrorChain> unstage_path_in(git_repository* repo, git_index* index, const std::string& path);

// Stages every change of the work tree, untracked files included, ignored files left out.
std::expected<void, ErrorChain> stage_all_paths(const std::filesystem::path& repo_path);
// The same on an index already held, without writing it.
std::expected<void, ErrorChain> stage_all_paths_in(git_index* index);

// Unstages everything: the index becomes HEAD's tree (empty on an unborn branch).
std::expected<void, ErrorChain> reset_index(const std::filesystem::path& repo_path);

// Commits the index on HEAD with the message cleaned as `git commit -m` cleans it (commit.cleanup),
// before the message hooks and after them; returns the new commit's short id. Refused when
// commit.gpgsign asks for a signature, which this program cannot make.
std::expected<std::string, ErrorChain> commit_index(const std::filesystem::path& repo_path, std::string_view message);

// Which step of `stage_all_and_commit` failed, and why.
struct StageCommitFailure {
    enum class Step : std::uint8_t { Stage, Commit };
    Step step;
    ErrorChain error;
};

// `stage_all_paths` then `commit_index` as one step: when either fails, the index stays as it was.
std::expected<std::string, StageCommitFailure> stage_all_and_commit(const std::filesystem::path& repo_path,
                                                                    std::string_view message);

}  // namespace tarvel
