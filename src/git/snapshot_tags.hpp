#pragma once
// The tags of the snapshot with their targets and annotation messages.

#include "git/repo_snapshot.hpp"
#include "git/snapshot_reading.hpp"

struct git_repository;

namespace tarvel {

PartRead read_tags(git_repository* repo, RepoSnapshot& snapshot);

}  // namespace tarvel
