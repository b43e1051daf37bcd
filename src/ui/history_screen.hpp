#pragma once
// The History screen's two painters: the list of commits with the drawn commit graph, and the
// detail of the selected commit.

#include "git/history_lanes.hpp"
#include "git/repo_snapshot.hpp"
#include "ui/layout_metrics.hpp"
#include "ui/paint_primitives.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace tarvel {

HistoryRowMetrics history_row_metrics(const TextRenderer& renderer, const Theme& theme);

struct HistoryListPaint {
    std::vector<Rect> row_rects;  // one per commit, in history order, painted or not
    HistoryRowMetrics metrics;
};

// Centre x of graph lane `lane` in a list whose left edge is x0.
double lane_centre_x(double x0, std::uint64_t lane);
// How many lanes a row of this width shows: the graph is capped to a share of the row, and the
// lanes beyond are cut off with a mark.
std::uint64_t history_shown_lanes(double row_width, std::uint64_t graph_width);
// Left edge of the row texts, after the (capped) graph.
double history_text_column(double x0, double row_width, std::uint64_t graph_width);
Color lane_color(const Theme& theme, std::uint64_t lane);

HistoryListPaint paint_history_list(const PaintContext& pc, const Rect& rect, const RepoSnapshot& snapshot,
                                    const HistoryGraph& graph, std::uint64_t selected_row, double scroll);

// The list scroll that shows row `row` whole, moving the list as little as it can.
double history_scroll_showing(double scroll, double list_height, const HistoryRowMetrics& m, std::size_t row);

// Returns how far the detail reaches below the rectangle's top at scroll 0, as far as this frame
// laid it out: a long message is laid out only down to the view's bottom, so the end may lie further.
double paint_commit_detail(const PaintContext& pc, const Rect& rect, const CommitRecord& commit, double scroll);

// How a labelled value is set.
enum class ValueFont : std::uint8_t { Plain, Mono };

// "label  value" at (x, y), the value elided where it would pass `right`; returns the y of the
// next row.
double paint_labeled_row(const PaintContext& pc, std::string_view label, std::string_view value, ValueFont font,
                         double x, double y, double right = std::numeric_limits<double>::infinity());

}  // namespace tarvel
