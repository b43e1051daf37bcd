#pragma once
// libgit2 1.5.1 refuses the commit-graph files that current git writes (they carry generation-data
// and changed-path chunks it does not know), and then parses every reachable commit object for a
// topological walk. These helpers hand it the same graph without the chunks it cannot read.

#include <optional>
#include <string>
#include <string_view>

struct git_repository;

namespace tarvel {

// The commit-graph file `file` reduced to the chunks libgit2 1.5.1 reads (OID fanout, OID lookup,
// commit data, extra edges), with a fresh checksum. Absent when the file is not a single-file
// SHA-1 graph that can be reduced, or when it has nothing to drop.
std::optional<std::string> reduce_commit_graph(std::string_view file);

// Gives the repository's object database a readable copy of its commit-graph when libgit2 cannot
// read the file itself. Walks give the same results either way; without it they are only slower.
void attach_commit_graph(git_repository* repo);

}  // namespace tarvel
