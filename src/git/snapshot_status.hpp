#pragma once
// The change lists of the snapshot, from the two diffs the status list would compute.

#include "git/repo_snapshot.hpp"

#include <string>
#include <vector>

struct git_diff;
struct git_index;

namespace tarvel {

// One side's status bits for one path, in the diff's sorted order; a type change that libgit2
// splits into a deletion and an addition of the same path is one entry.
struct SideStatus {
    std::string path;
    unsigned flags;
};

// Marks, on the index side, a file added with intent to add (`git add -N`): the library reads it
// as a staged empty file, where git lists it as added in the work tree only.
inline constexpr unsigned intent_to_add_status = 1u << 30;

// `index` is the index `head_to_index` was compared with.
std::vector<SideStatus> index_side_statuses(git_diff* head_to_index, git_index* index);
std::vector<SideStatus> work_tree_side_statuses(git_diff* index_to_work_tree);
// Back in path order after renames were paired (a rename is listed under its old path).
void sort_side_statuses(std::vector<SideStatus>& statuses, bool ignore_case);

// The change lists, from the head-to-index and index-to-work-tree sides (no rename detection),
// paired by path in status order. Building them from the diffs the loader needs anyway spares a
// second work-tree scan and tree comparison per load.
void read_status(const std::vector<SideStatus>& index_side, const std::vector<SideStatus>& work_tree_side,
                 bool ignore_case, RepoSnapshot& snapshot);

}  // namespace tarvel
