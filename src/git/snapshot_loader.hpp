#pragma once
// Reads everything the window shows about one repository in a single synchronous pass; each part
// is read by its own file (snapshot_identity, snapshot_diffs, snapshot_history, snapshot_branches,
// snapshot_tags, snapshot_stashes, snapshot_remotes).

#include "git/history_lanes.hpp"
#include "git/repo_snapshot.hpp"
#include "git/work_tree_changes.hpp"

#include "git/error_chain.hpp"

#include <expected>
#include <filesystem>
#include <optional>

namespace tarvel {

struct LoadedSnapshot {
    RepoSnapshot snapshot;
    DiffMap diff_map;
    HistoryGraph history_graph;  // the lanes of the snapshot's history rows
};

// How a load spreads its work over threads. Every choice gives the same snapshot; the defaults
// are the fastest on this machine, the others are there to be compared with them.
struct SnapshotThreads {
    bool read_commits_ahead = true;  // on several threads, for a history walk without a commit-graph
    WorkTreeSplit work_tree_split = default_work_tree_split();
};

// The whole load, or why it could not be made: no repository at or above `path`, one that cannot
// be opened, or the first part of it that could not be read. A part never reads as empty when
// it could not be read.
std::expected<LoadedSnapshot, ErrorChain> load_repository_snapshot(const std::filesystem::path& path);
std::expected<LoadedSnapshot, ErrorChain> load_repository_snapshot(const std::filesystem::path& path,
                                                                   const SnapshotThreads& threads);

// The work-tree root of the repository at or above `path`; absent without a repository or work tree.
std::optional<std::filesystem::path> discover_repository_root(const std::filesystem::path& path);

}  // namespace tarvel
