#pragma once
// The change lists of the snapshot, from the two diffs the status list would compute.

#include "git/repo_snapshot.hpp"

struct git_diff;

namespace tarvel {

// The change lists, from the head-to-index and index-to-work-tree diffs (no rename detection),
// paired by path in status order. Building them from the diffs the loader needs anyway spares a
// second work-tree scan and tree comparison per load.
void read_status(git_diff* index_diff, git_diff* work_tree_diff, RepoSnapshot& snapshot);

}  // namespace tarvel
