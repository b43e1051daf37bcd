#pragma once
// The Changes screen's list panel (painted by paint_changes_screen): the staged, unstaged and
// untracked sections with their rows, and the commit box at the panel's foot.

#include "ui/screens.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// Lengths measured from the renderer at every paint.
struct ChangesPanelMetrics {
    double row_height = 30;
    double row_gap = 4;
    double header_height = 30;
    double empty_band = 22;
    double avatar_size = 22;
    double input_height = 54;
    double button_height = 30;
    double button_min_width = 138;
    double commit_box_height = 150;
};

// What one section paints: its title, list, area, and whether its header link unstages.
struct ChangeSection {
    std::string_view title;
    const std::vector<ChangeEntry>& entries;
    ChangeArea area;
    bool unstages = false;
};

// Paints one section from `top` inside the list area and appends its zones; returns the y at
// which the next section starts.
double paint_change_section(const PaintContext& pc, const Rect& list, const ChangeSection& section, double top,
                            std::optional<ChangeArea> selected_area, std::uint64_t selected_index,
                            const ChangesPanelMetrics& metrics, std::vector<ChangeRow>& rows);

ChangesPanelMetrics changes_panel_metrics(const TextRenderer& renderer, const Theme& theme);

// The label of the Commit button for `staged` staged entries: "Commit", "Commit 1 file", "Commit 3 files".
std::string commit_button_label(std::size_t staged);
// Enabled with something staged and a message that is not only blanks.
bool commit_enabled(std::size_t staged, std::string_view message);

// The text after the last "/", or the whole path.
std::string_view path_file_name(std::string_view path);
// The text before the last "/", or "".
std::string_view path_parent(std::string_view path);

}  // namespace tarvel
