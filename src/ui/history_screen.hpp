#pragma once
// The History screen's two painters: the list of commits with the drawn commit graph, and the
// detail of the selected commit.

#include "git/history_lanes.hpp"
#include "git/repo_snapshot.hpp"
#include "ui/paint_primitives.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvel {

struct HistoryRowMetrics {
    double row_height = 68;
    double row_gap = 4;
    double pill_row = 18;  // p: pill height at 12 pt
    double summary_line = 16;  // s: "Ag" at 13 pt, weight 1
    double author_line = 15;  // t: "Ag" at 12 pt, plain
    double top_padding = 9;
    double pill_gap = 3;
    double line_gap = 2;
    double bottom_padding = 4;
    double single_line_top = 10;

    std::array<double, 10> values() const;
};

HistoryRowMetrics history_row_metrics(const TextRenderer& renderer, const Theme& theme);

struct HistoryListPaint {
    std::vector<Rect> row_rects;  // one per commit, in history order, painted or not
    HistoryRowMetrics metrics;
};

// Centre x of graph lane `lane` in a list whose left edge is x0.
double lane_centre_x(double x0, std::uint64_t lane);
// Left edge of the row texts, after the graph.
double history_text_column(double x0, std::uint64_t graph_width);
Color lane_color(const Theme& theme, std::uint64_t lane);

HistoryListPaint paint_history_list(Scene& scene, TextRenderer& renderer, const Affine& transform, const Theme& theme,
                                    const Rect& rect, const RepoSnapshot& snapshot, const HistoryGraph& graph,
                                    std::uint64_t selected_row, double scroll);

void paint_commit_detail(Scene& scene, TextRenderer& renderer, const Affine& transform, const Theme& theme,
                         const Rect& rect, const CommitRecord& commit, double scroll);

// How a labelled value is set.
enum class ValueFont : std::uint8_t { Plain, Mono };

// "label  value" at (x, y); returns the y of the next row.
double paint_labeled_row(Scene& scene, TextRenderer& renderer, const Affine& transform, const Theme& theme,
                         std::string_view label, std::string_view value, ValueFont font, double x, double y);

}  // namespace tarvel
