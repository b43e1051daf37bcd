#include "git/history_lanes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvel {
namespace {

struct Row {
    std::string id;
    std::vector<std::string> parents;
};

struct Case {
    std::string name;
    std::vector<Row> rows;
    std::vector<std::uint64_t> lanes;
    std::vector<GraphEdge> edges;
    std::uint64_t width;
};

TEST(HistoryLanes, TableOfGraphs) {
    const std::vector<Case> cases{
        {"empty", {}, {}, {}, 1},
        {"linear", {{"c", {"b"}}, {"b", {"a"}}, {"a", {"outside"}}}, {0, 0, 0}, {{0, 0, 1, 0}, {1, 0, 2, 0}}, 1},
        // Two tips sharing an ancestor: the second child's edge bends into lane 0, which expects it.
        {"two tips meet",
         {{"t1", {"x1"}}, {"t2", {"x2"}}, {"x1", {"base"}}, {"x2", {"base"}}, {"base", {}}},
         {0, 1, 0, 1, 0},
         {{0, 0, 2, 0}, {1, 1, 3, 1}, {2, 0, 4, 0}, {3, 1, 4, 0}},
         2},
        {"merge",
         {{"m", {"a", "b"}}, {"a", {"base"}}, {"b", {"base"}}, {"base", {}}},
         {0, 0, 1, 0},
         {{0, 0, 1, 0}, {0, 0, 2, 1}, {1, 0, 3, 0}, {2, 1, 3, 0}},
         2},
        // The merge's first parent already has a lane, so its second parent takes the merge's own lane.
        {"merge reuses own lane",
         {{"t", {"p"}}, {"m", {"p", "q"}}, {"p", {}}, {"q", {}}},
         {0, 1, 0, 1},
         {{0, 0, 2, 0}, {1, 1, 2, 0}, {1, 1, 3, 1}},
         2},
        // A first parent outside the history reserves nothing; the second parent takes the free lane 0.
        {"outside first parent", {{"m", {"gone", "b"}}, {"b", {}}}, {0, 0}, {{0, 0, 1, 0}}, 1},
        // Lane 0 is free again while lane 1 is busy: an unexpected commit takes lane 0.
        {"free lane reused",
         {{"a", {"x"}}, {"b", {"y"}}, {"x", {}}, {"c", {"y"}}, {"y", {}}},
         {0, 1, 0, 0, 1},
         {{0, 0, 2, 0}, {1, 1, 4, 1}, {3, 0, 4, 1}},
         2},
    };
    for (const Case& c : cases) {
        std::vector<CommitRecord> history;
        for (const Row& row : c.rows) {
            CommitRecord commit;
            commit.id = row.id;
            commit.parents = row.parents;
            commit.lane = 99;
            history.push_back(commit);
        }
        const HistoryGraph graph = assign_history_lanes(history);
        EXPECT_EQ(graph.rows, c.lanes) << c.name;
        EXPECT_EQ(graph.edges, c.edges) << c.name;
        EXPECT_EQ(graph.width, c.width) << c.name;
        for (std::size_t i = 0; i < history.size(); ++i) EXPECT_EQ(history[i].lane, graph.rows[i]) << c.name;
    }
}

}  // namespace
}  // namespace tarvel
