#pragma once
// The band across the top of every repository frame: navigation toggle (narrow layout), title
// block with the branch pill and the status line, the screen tabs and the diff toolbar, laid
// out in one, two or three rows as the width allows; and the scrim under the open flap.

#include "ui/paint_primitives.hpp"
#include "ui/tarvel_app.hpp"

#include <array>
#include <string>

namespace tarvel {

struct HeaderMetrics {
    bool compact = false;  // window below 420 wide: narrower tabs
    std::array<double, 3> tab_widths{};  // Changes, History, Branches & Remotes
    double tabs_width = 0;  // T
    double switch_width = 0;  // S
    double toggle_width = 0;  // Y
    double left = 0, right = 0;
    double title_left = 0;  // N
    double toolbar_left = 0;  // X
    double control_height = 0;  // L
    double first_row = 0;  // M
    double tabs_row = 0;  // R2
    double title_limit_shared = 0;  // A1: title limit with the toolbar in the first row
    double tabs_left_single = 0;  // A2: tab card left in the single-row form
    double title_limit_single = 0;  // A3
};

enum class HeaderForm : std::uint8_t { SingleRow, TwoRows, ThreeRows };

inline constexpr double compact_width_limit = 420;

HeaderMetrics header_metrics(const TarvelApp& app, const TextRenderer& renderer);
HeaderForm header_form(const HeaderMetrics& metrics);
double header_height_of(const HeaderMetrics& metrics, HeaderForm form);

// Label widths plus 16 each when compact, else plus 28.
std::array<double, 3> measure_screen_tabs(const TextRenderer& renderer, bool compact);
std::string_view screen_tab_label(Screen screen);

struct StatusLine {
    std::string text;
    Color color;
    std::string failure;  // the whole failure behind the text; empty when it tells of none
};
// The remote-running text, else the status message, else the count of pending changes.
StatusLine status_line_for(const TarvelApp& app, const Theme& theme);

// Paints the whole band, records its rectangles and tab zones and sets header_height.
void paint_header_band(TarvelApp& app, const PaintContext& pc);

void paint_navigation_toggle(const TarvelApp& app, const PaintContext& pc, const Rect& rect);
void paint_status_bar(TarvelApp& app, const PaintContext& pc, const Rect& row, double title_left, double title_limit);
void paint_screen_tabs(TarvelApp& app, const PaintContext& pc, const Rect& row, const std::array<double, 3>& tab_widths,
                       double tabs_width, double first_tab_x, double control_height);
void paint_diff_toolbar(TarvelApp& app, const PaintContext& pc, const Rect& row, double toolbar_left,
                        double switch_width, double toggle_width, double control_height);
// Dims the whole window, header included, while the narrow layout's flap is out.
void paint_flap_scrim(const TarvelApp& app, const PaintContext& pc, const Rect& content);

}  // namespace tarvel
