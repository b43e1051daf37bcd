#pragma once
// Submodules whose checked-out commit differs from the one the index records, or whose work tree
// has changes, listed as modified with the same "Subproject commit" diff libgit2 prints. The work-tree diff leaves submodules to
// this: libgit2 1.5.1's own submodule status leaks about 20 KiB per submodule at every load.

#include "git/repo_snapshot.hpp"

#include <git2.h>

namespace tarvel {

void read_submodule_changes(git_repository* repo, RepoSnapshot& snapshot, DiffMap& diff_map);

}  // namespace tarvel
