#pragma once
// core.ignorecase on a file system that tells case apart: libgit2 pairs an index entry with a file
// whose name differs from it only in case ("readme.txt" renamed "README.txt") and sees no change.
// git looks the entry's own name up, finds it missing and lists its deletion; "Stage all" stages
// that deletion, as `git add -A` does.

#include "git/repo_snapshot.hpp"

#include <git2.h>

#include <string>
#include <vector>

namespace tarvel {

// The files of `index` (a case-folding index; none otherwise) whose exact name is gone from the work tree.
std::vector<std::string> entries_missing_by_exact_name(git_repository* repo, git_index* index);

// Lists those files as deleted in the work tree, with their diff, as `git status` and `git diff` do.
void list_case_only_deletions(git_repository* repo, git_index* index, RepoSnapshot& snapshot, DiffMap& diff_map);

}  // namespace tarvel
