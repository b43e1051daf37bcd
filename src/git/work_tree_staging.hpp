#pragma once
// Stages every change of the work tree in one pass: new files (ignored ones stay out), changed
// files and deletions, as `git add -A` does.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>

namespace tarvel {

// Skip-worktree entries, untracked nested repositories and paths that are not UTF-8 are left alone. Library failures are
// passed on unchanged.
std::expected<void, ErrorChain> stage_work_tree_changes(git_repository* repo, git_index* index);

}  // namespace tarvel
