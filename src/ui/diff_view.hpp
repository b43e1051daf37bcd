#pragma once
// The pieces of the diff view (painted by paint_diff_view): unified rows with hunk buttons, or
// old and new columns side by side, with syntax colouring, visible blanks and wrapped lines.

#include "ui/layout_metrics.hpp"
#include "ui/screens.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvel {

// M0 to M5: the lengths every row of the view is laid out with.

DiffMetrics diff_metrics(const TextRenderer& renderer, const FileDiff& diff, const Theme& theme);

// Paints one hunk-header button with its right edge at `right` and returns its zone.
HunkButtonZone paint_hunk_button(const PaintContext& pc, const Rect& header_row, std::uint64_t hunk, HunkAction action,
                                 std::string_view label, double right, std::uint8_t variant);

void paint_hunk_header_row(const PaintContext& pc, const Rect& row);

Color added_line_tint(const Theme& theme);
Color deleted_line_tint(const Theme& theme);
// The colour of a highlighter class: 0 to 11 from the table, anything else the primary text colour.
Color syntax_color(const Theme& theme, std::uint8_t cls);
// Decimal digits the number columns are sized for: those of the file's largest last line
// number, at least 2.
std::size_t line_number_digits(const FileDiff& diff);

}  // namespace tarvel
