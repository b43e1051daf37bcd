#pragma once
// A commit-graph of our own for repositories whose own graph libgit2 cannot read (none, a split
// chain, git's newer chunks): without one, a topological walk parses every reachable commit object
// at every load. It lives outside the repository, in $XDG_CACHE_HOME/tarvel/commit-graphs (else
// ~/.cache/tarvel/commit-graphs), one folder per Git directory, and is written off the UI thread.

#include "git/error_chain.hpp"
#include "git/git_handles.hpp"

#include <git2.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tarvel {

// The cache's folder for the repository whose common Git directory is `git_dir`, laid out as an
// objects folder (info/commit-graph in it); absent when neither XDG_CACHE_HOME nor HOME names a
// place for it.
std::optional<std::filesystem::path> commit_graph_cache_dir(const std::filesystem::path& git_dir);

struct PreparedGraph {
    bool stale = false;     // the cache should be written again (missing, damaged, or not covering every tip)
    bool attached = false;  // libgit2 has a graph for the walk
};

// Before a walk from `tips`: hands libgit2 the best graph there is for `repo`.
PreparedGraph prepare_commit_graph(git_repository* repo, std::span<const git_oid> tips);

// Writes the graph of every commit reachable from HEAD and the references of `repo` into the
// cache folder `dir` (from commit_graph_cache_dir), replacing the file whole.
std::expected<void, ErrorChain> write_commit_graph_cache(git_repository* repo, const std::filesystem::path& dir);

// Writes the cache for `repo` on a background thread, which takes the handle over (the caller uses
// it no more): the commits a load just read are then in its cache and are not read again. A
// repository already waiting is not queued twice.
void refresh_commit_graph_cache(RepositoryHandle repo);

// Writes `graph`, the commit-graph of `repo` built from the commits a load read, as its cache, on
// the background thread.
void store_commit_graph_cache(git_repository* repo, std::string graph);

// Returns once no cache write is waiting or running.
void wait_for_commit_graph_cache();

}  // namespace tarvel
