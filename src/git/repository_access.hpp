#pragma once
// Opening a repository for one operation, and the small lookups every operation starts with.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvel {

// Discovers the repository at or above `path` (across file systems, no ceiling) and opens it.
// The caller owns the handle and releases it before it returns.
std::expected<RepositoryHandle, ErrorChain> open_repository(const std::filesystem::path& path);

// The refusal `open_repository` gives for a repository this program cannot read (a sparse index,
// SHA-256 object names, a damaged index), for the screen that finds no repository to show.
std::optional<std::string> unreadable_repository(const std::filesystem::path& path);

// A second handle on the repository `repo` is open on, for work on another thread.
std::expected<RepositoryHandle, ErrorChain> open_second_handle(git_repository* repo);

// A second handle with the index read already, as git reads it, for reading the change lists.
std::expected<RepositoryHandle, ErrorChain> open_second_reader(git_repository* repo);

// A snapshot of the repository's configuration: libgit2 reads strings only from a snapshot, and
// one snapshot gives every read of an operation the same values.
std::expected<ConfigHandle, ErrorChain> config_snapshot(git_repository* repo);

// HEAD peeled to its commit; absent on an unborn branch or when HEAD does not resolve to a commit.
std::optional<CommitHandle> head_commit(git_repository* repo);

// Where the git directory lies inside the work tree ("store.git/"), absent when it lies outside (as
// usual: ".git/" is never listed by the library). Nothing under it is the user's to stage or discard.
std::optional<std::string> git_dir_in_work_tree(git_repository* repo);

// Refuses a repository-relative path (normalized) under that git directory: "{path} is in the git directory".
std::expected<void, ErrorChain> refuse_git_dir_path(git_repository* repo, const std::string& path);

// The work-tree root, absent for a bare repository.
std::optional<std::filesystem::path> work_tree_root(git_repository* repo);

}  // namespace tarvel
