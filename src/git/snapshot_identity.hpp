#pragma once
// Where the repository is, who commits in it and what HEAD is: the header facts of the snapshot.

#include "git/git_handles.hpp"
#include "git/repo_snapshot.hpp"
#include "git/snapshot_reading.hpp"

#include <string>

namespace tarvel {

// The work-tree path and the repository's name (its last path component).
void read_work_tree(git_repository* repo, RepoSnapshot& snapshot);
// user.name and user.email.
PartRead read_identity(git_repository* repo, RepoSnapshot& snapshot);
// HEAD's reference; null on an unborn branch. A HEAD that cannot be read is a failure.
std::expected<ReferenceHandle, ErrorChain> repository_head(git_repository* repo);
// The branch name (also of an unborn HEAD), "detached @ " with the short id, or "(no commits yet)"
// when HEAD cannot be read.
std::string head_label(git_repository* repo, git_reference* head);

}  // namespace tarvel
