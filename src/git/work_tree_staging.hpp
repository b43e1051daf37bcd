#pragma once
// Stages every change of the work tree in one pass: new files (ignored ones stay out), changed
// files and deletions, as `git add -A` does.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <filesystem>
#include <string>

namespace tarvel {

// Whether a FIFO, socket or device stands at `file` (lstat). git reads only regular files and
// symbolic links: opening a FIFO would wait for a writer, and the others have no content to stage.
bool special_file_at(const std::filesystem::path& file);

// git's refusal to stage one: "{path}: can only add regular files, symbolic links or git-directories".
std::unexpected<ErrorChain> special_file_refusal(const std::string& path);

// Skip-worktree entries, untracked nested repositories and paths that are not UTF-8 are left alone. Library failures are
// passed on unchanged. A FIFO, socket or device at a tracked path refuses the whole staging, as in
// git, rather than being staged as the file's deletion.
std::expected<void, ErrorChain> stage_work_tree_changes(git_repository* repo, git_index* index);

}  // namespace tarvel
