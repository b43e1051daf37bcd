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

// Why the repository at or above `path` cannot be opened, when there is one: the one account of
// it that the window, the Open button, the typed operations and the headless commit all give (a
// format this program cannot read, a damaged index, git's refusals: dubious ownership, a bad HEAD
// or config line, an unknown extension). Absent when it opens, or when there is no repository.
std::optional<ErrorChain> refused_repository(const std::filesystem::path& path);
// A refusal as the status line tells it: one line of the whole refusal where it is worded by this
// program or git, else the library's failure under its line.
ErrorChain one_line_refusal(ErrorChain refused);
// The line of `refused_repository`.
std::optional<std::string> unreadable_repository(const std::filesystem::path& path);
// Whether `open_repository` failed because there is no repository at or above the path.
bool is_missing_repository(const ErrorChain& failure);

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
