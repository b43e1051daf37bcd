#pragma once
// Lane assignment for the commit graph beside the history rows.

#include "git/repo_snapshot.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvel {

// Runs from the child's row in its lane to the parent's row in the lane that carries the parent.
struct GraphEdge {
    std::uint64_t from_row = 0;
    std::uint64_t from_lane = 0;
    std::uint64_t to_row = 0;
    std::uint64_t to_lane = 0;

    bool operator==(const GraphEdge&) const = default;
};

struct HistoryGraph {
    std::vector<std::uint64_t> rows;  // lane of each history row
    std::vector<GraphEdge> edges;  // one per parent inside the loaded history
    std::uint64_t width = 1;  // lanes used, at least 1

    bool operator==(const HistoryGraph&) const = default;
};

// Writes each row's `lane` and returns the graph. Depends only on the row order and the ids.
HistoryGraph assign_history_lanes(std::span<CommitRecord> history);

}  // namespace tarvel
