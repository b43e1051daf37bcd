#include "git/history_lanes.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tarvel {

namespace {

// A lane is free (nullptr) or expects the commit whose id it points at; the ids live in the history.
using Lanes = std::vector<const std::string*>;

std::size_t find_expecting(const Lanes& lanes, std::string_view id) {
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        if (lanes[i] && *lanes[i] == id) return i;
    }
    return lanes.size();
}

std::size_t free_or_new(Lanes& lanes) {
    const auto free = std::find(lanes.begin(), lanes.end(), nullptr);
    if (free != lanes.end()) return static_cast<std::size_t>(free - lanes.begin());
    lanes.push_back(nullptr);
    return lanes.size() - 1;
}

}  // namespace

HistoryGraph assign_history_lanes(std::span<CommitRecord> history) {
    std::unordered_map<std::string_view, std::size_t> row_of;
    row_of.reserve(history.size());
    for (std::size_t row = 0; row < history.size(); ++row) row_of.emplace(history[row].id, row);

    HistoryGraph graph;
    graph.rows.assign(history.size(), 0);
    Lanes lanes;
    std::size_t widest = 0;

    for (std::size_t row = 0; row < history.size(); ++row) {
        CommitRecord& commit = history[row];
        std::size_t lane = find_expecting(lanes, commit.id);
        if (lane == lanes.size()) lane = free_or_new(lanes);
        graph.rows[row] = lane;
        commit.lane = lane;
        lanes[lane] = nullptr;

        for (std::size_t k = 0; k < commit.parents.size(); ++k) {
            const std::string& parent = commit.parents[k];
            const auto found = row_of.find(parent);
            if (found == row_of.end()) continue;
            std::size_t target = find_expecting(lanes, parent);
            if (target == lanes.size()) {
                target = k == 0 ? lane : free_or_new(lanes);
                lanes[target] = &parent;
            }
            graph.edges.push_back({row, lane, found->second, target});
        }
        widest = std::max(widest, lanes.size());
    }
    graph.width = widest == 0 ? 1 : widest;
    return graph;
}

}  // namespace tarvel
