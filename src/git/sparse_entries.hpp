#pragma once
// Index entries with the skip-worktree bit: the files a sparse checkout keeps out of the work tree.
// They are absent from the work tree on purpose, so no operation may take them for deletions.

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct KeptEntry {
    git_index_entry entry{};
    std::string path;  // owns what `entry.path` points at once restored
};

std::vector<KeptEntry> skip_worktree_entries(git_index* index);

// Puts the entries back exactly as they were, bits included.
int restore_entries(git_index* index, std::vector<KeptEntry>& entries);

// Whether `path` is a skip-worktree entry of the index.
bool is_skip_worktree(git_index* index, std::string_view path);

}  // namespace tarvel
