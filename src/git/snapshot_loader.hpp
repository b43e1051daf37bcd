#pragma once
// Reads everything the window shows about one repository in a single synchronous pass.

#include "git/repo_snapshot.hpp"

#include <git2/diff.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct git_diff;
struct git_strarray;
struct git_commit;

namespace tarvel {

struct LoadedSnapshot {
    RepoSnapshot snapshot;
    DiffMap diff_map;
};

// The whole load; absent when no repository is found at or above `path`. Every other failure only
// leaves its part of the snapshot empty.
std::optional<LoadedSnapshot> load_repository_snapshot(const std::filesystem::path& path);

// The work-tree root of the repository at or above `path`; absent without a repository or work tree.
std::optional<std::filesystem::path> discover_repository_root(const std::filesystem::path& path);

// Options of the work-tree and the staged diff the snapshot shows; an operation that recomputes a
// shown hunk starts from the same ones, so it finds the same hunk.
git_diff_options worktree_diff_options();
git_diff_options staged_diff_options();

// Turns one libgit2 diff into FileDiffs under (path, staged) and fills the matching entries' counts.
void collect_file_diffs(git_diff* diff, RepoSnapshot& snapshot, DiffMap& diff_map, bool staged);

// Sets the counts on the first entry of `entries` with `path`; false when there is none.
bool set_entry_line_counts(std::vector<ChangeEntry>& entries, std::string_view path, std::uint32_t additions,
                           std::uint32_t deletions);

// The entries of a libgit2 string array that are valid UTF-8, in order; the others are skipped.
std::vector<std::string> utf8_strings(const git_strarray& array);

// Full ids of a commit's parents, in parent order.
std::vector<std::string> commit_parent_ids(const git_commit* commit);

}  // namespace tarvel
