#pragma once
// Staged renames as git status shows them: a deletion and an addition in the index that git pairs
// as one rename ("renamed: old -> new"). The work-tree side is never paired, so a file moved in the
// work tree still shows its new file as untracked.

#include "git/repo_snapshot.hpp"

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct StagedRename {
    std::string old_path;
    std::string new_path;
};

// Pairs the deltas of `head_to_index` in place as git status does (status.renames, then
// diff.renames; similarity 50%) and gives the pairs. Nothing is paired when renames are off.
std::vector<StagedRename> find_staged_renames(git_repository* repo, git_diff* head_to_index);

// Each rename's entry (under its old path) shows the new path's staged diff with its counts, the
// diff naming the old path as its source; the new path keeps its own diff.
void show_staged_renames(const std::vector<StagedRename>& renames, RepoSnapshot& snapshot, DiffMap& diff_map);

// The new path of the staged rename whose old path is `path`, if the index holds one.
std::optional<std::string> staged_rename_target(git_repository* repo, git_index* index, const std::string& path);

}  // namespace tarvel
