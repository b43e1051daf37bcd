#pragma once
// Groups of literal paths that together cover a work tree and its index, each path in exactly one
// group, so the work-tree comparison can run on several threads, one group each.

#include <git2.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvel {

// About `groups` groups of similar size (fewer when the tree is small; more where a folder must be
// compared apart from a name that extends its own, as "x" from "x.y"), each a list of
// repository-relative paths of files or folders, for a diff with pathspec matching off. A folder
// is split into its entries only while it holds more than `min_entries` index entries, is a real
// folder of the work tree and holds no repository of its own; the index's paths and the work
// tree's names both count, so untracked and deleted files land in some group.
std::vector<std::vector<std::string>> split_work_tree(git_index* index, const std::filesystem::path& work_tree,
                                                      std::size_t groups, std::size_t min_entries);

}  // namespace tarvel
