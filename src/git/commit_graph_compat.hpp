#pragma once
// libgit2 1.5.1 refuses the commit-graph files that current git writes (they carry generation-data
// and changed-path chunks it does not know), and then parses every reachable commit object for a
// topological walk. These helpers read the file format and hand libgit2 a graph it can read.

#include <git2/oid.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct git_repository;

namespace tarvel {

// The commit-graph file `file` reduced to the chunks libgit2 1.5.1 reads (OID fanout, OID lookup,
// commit data, extra edges), with a fresh checksum. Absent when the file is not a single-file
// SHA-1 graph that can be reduced, or when it has nothing to drop.
std::optional<std::string> reduce_commit_graph(std::string_view file);

// The graph `file` with each commit's generation number set to its topological level (1 for a root,
// else one more than its highest parent), as git writes and verifies them, and a fresh checksum.
// libgit2 1.5.1's writer gives some parents a level computed before their own parents'. Absent when
// `file` is not a single-file SHA-1 graph with consistent commit data.
std::optional<std::string> with_topological_levels(std::string_view file);

// A single-file SHA-1 graph with only the chunks libgit2 1.5.1 reads.
bool is_readable_commit_graph(std::string_view file);

// The file is a single-file graph whose trailing checksum matches its content.
bool commit_graph_checksum_matches(std::string_view file);

// Every id of `ids` is in the graph's OID lookup chunk.
bool commit_graph_contains_all(std::string_view file, std::span<const git_oid> ids);

// The bytes of the regular file at `path`, of at most 1 GiB; absent for anything else there (a
// folder, a FIFO, a device), which is never read from.
std::optional<std::string> read_graph_file(const std::filesystem::path& path);

// The repository's own objects/info/commit-graph, as it is on disk.
std::optional<std::string> read_repository_commit_graph(git_repository* repo);

// libgit2 opens objects/info/commit-graph for a walk whatever it is, and blocks there on a FIFO:
// where something other than a regular file stands there, the object database is left without a
// graph, as git ignores such a file.
void ignore_unreadable_commit_graph(git_repository* repo);

// Gives the repository's object database the graph in `objects_dir`/info/commit-graph; false when
// libgit2 does not open it. Walks give the same results with or without a graph, only faster.
bool attach_commit_graph_at(git_repository* repo, const std::filesystem::path& objects_dir);

// Gives the object database a reduced copy of git's graph `file`; false when there is none.
bool attach_reduced_commit_graph(git_repository* repo, std::string_view file);

}  // namespace tarvel
