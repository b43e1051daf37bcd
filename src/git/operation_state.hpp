#pragma once
// The files in the git directory that record a merge, cherry-pick or revert in progress.

#include <git2.h>

namespace tarvel {

// Ends a merge, cherry-pick or revert in progress as `git reset` and `git commit` end it: the
// files that record it are removed. A rebase or a sequence of picks keeps its own folder, and a
// merge's autostash stays where git would save it from.
void end_operation_in_progress(git_repository* repo);

}  // namespace tarvel
