#pragma once
// libgit2 1.5.1 refuses the commit-graph files that current git writes (they carry generation-data
// and changed-path chunks it does not know), and then parses every reachable commit object for a
// topological walk. These helpers read the file format and hand libgit2 a graph it can read.

#include <git2/oid.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Ids in byte order, as a graph lists them; the first eight bytes decide all but a few comparisons.
inline bool commit_id_less(const git_oid& a, const git_oid& b) {
    std::uint64_t a_head = 0;
    std::uint64_t b_head = 0;
    std::memcpy(&a_head, a.id, 8);
    std::memcpy(&b_head, b.id, 8);
    if (a_head != b_head) return __builtin_bswap64(a_head) < __builtin_bswap64(b_head);
    return std::memcmp(a.id + 8, b.id + 8, sizeof a.id - 8) < 0;
}

// What a commit-graph holds of one commit; its parents are `parents_at` to `parents_at + parent_count`
// of a list kept beside it.
struct GraphCommit {
    git_oid id;
    git_oid tree;
    std::int64_t time;  // the committer's, as libgit2's walk reads it
    std::uint32_t parents_at;
    std::uint32_t parent_count;
};

// The single-file SHA-1 graph of `commits` (in any order) with the chunks libgit2 1.5.1 reads and
// topological levels. Absent when a parent is not among them, an id repeats, a time does not fit
// the file's 34 bits or the parents form a cycle.
std::optional<std::string> build_commit_graph(std::vector<GraphCommit> commits, std::span<const git_oid> parents);

// A single-file SHA-1 graph with only the chunks libgit2 1.5.1 reads.
bool is_readable_commit_graph(std::string_view file);

// The file is a single-file graph whose trailing checksum matches its content.
bool commit_graph_checksum_matches(std::string_view file);

// Every id of `ids` is in the graph's OID lookup chunk.
bool commit_graph_contains_all(std::string_view file, std::span<const git_oid> ids);

// The bytes of the regular file at `path`, of at most 1 GiB; absent for anything else there (a
// folder, a FIFO, a device), which is never read from.
std::optional<std::string> read_graph_file(const std::filesystem::path& path);
// The same, of at most `max_size` bytes.
std::optional<std::string> read_graph_file(const std::filesystem::path& path, std::uint64_t max_size);

// The largest graph file the repository's commits could need: every object of its object store a
// commit, each with room for what a graph holds of it; 1 GiB where they cannot be counted.
std::uint64_t commit_graph_size_bound(git_repository* repo);

// The repository's own objects/info/commit-graph, as it is on disk.
std::optional<std::string> read_repository_commit_graph(git_repository* repo);

// libgit2 opens objects/info/commit-graph for a walk whatever it is, and blocks there on a FIFO:
// where something other than a regular file stands there, the object database is left without a
// graph, as git ignores such a file.
void ignore_unreadable_commit_graph(git_repository* repo);

// Gives the repository's object database the graph in `objects_dir`/info/commit-graph; false when
// libgit2 does not open it. Walks give the same results with or without a graph, only faster.
bool attach_commit_graph_at(git_repository* repo, const std::filesystem::path& objects_dir);

// Gives the object database the graph `file`; false when libgit2 does not open it.
bool attach_commit_graph_file(git_repository* repo, std::string_view file);

// Gives the object database a reduced copy of git's graph `file`; false when there is none.
bool attach_reduced_commit_graph(git_repository* repo, std::string_view file);

}  // namespace tarvel
