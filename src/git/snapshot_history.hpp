#pragma once
// The history of the snapshot: up to 400 commits in topological order from HEAD and every
// branch, each with the labels of the references pointing at it.

#include "git/repo_snapshot.hpp"
#include "git/snapshot_branches.hpp"
#include "git/snapshot_reading.hpp"

#include <git2.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace tarvel {

// The history holds at most this many commits.
inline constexpr std::size_t history_row_limit = 400;

// The labels of every reference, by the full id of the commit it points at.
using RefLabels = std::unordered_map<std::string, std::vector<RefLabel>>;

std::expected<RefLabels, ErrorChain> read_ref_labels(git_repository* repo, git_reference* head);

// Starts at HEAD and every branch; a commit that cannot be read fails the whole history.
PartRead read_history(git_repository* repo, const std::vector<BranchRef>& branches, const RefLabels& labels,
                      RepoSnapshot& snapshot);

// Brings the rows' relative times up to the clock, as a load now would write them.
void refresh_relative_times(std::vector<CommitRecord>& history);

// Full ids of a commit's parents, in parent order.
std::vector<std::string> commit_parent_ids(const git_commit* commit);

}  // namespace tarvel
