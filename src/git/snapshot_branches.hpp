#pragma once
// Branches of the snapshot with their upstreams and how far ahead and behind them they are.

#include "git/git_handles.hpp"
#include "git/remote_config.hpp"
#include "git/repo_snapshot.hpp"
#include "git/snapshot_reading.hpp"

#include <git2.h>

#include <vector>

namespace tarvel {

// Branch references, read once for both the walk and the branch list.
struct BranchRef {
    ReferenceHandle reference;
    git_branch_t type;
};

// The upstream of a local branch as git_branch_upstream finds it (branch.<name>.remote and .merge,
// through the remote's fetch refspecs), read from `config` (a snapshot) and `remotes`; null when it
// has none. libgit2's own call leaks about a megabyte with a hundred branches, at every use.
ReferenceHandle branch_upstream(git_repository* repo, git_config* config, const RemoteConfig& remotes,
                                git_reference* branch);

// Every local and remote-tracking branch.
std::expected<std::vector<BranchRef>, ErrorChain> read_branch_refs(git_repository* repo);

// The branch list, in `branches` order; `config` may be null (no upstreams then).
PartRead read_branches(git_repository* repo, git_config* config, const RemoteConfig& remotes,
                       const std::vector<BranchRef>& branches, RepoSnapshot& snapshot);

}  // namespace tarvel
