#pragma once
// The stashes of the snapshot, newest first, with the branch each was made on.

#include "git/repo_snapshot.hpp"
#include "git/snapshot_reading.hpp"

struct git_repository;

namespace tarvel {

PartRead read_stashes(git_repository* repo, RepoSnapshot& snapshot);

}  // namespace tarvel
