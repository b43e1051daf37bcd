#pragma once
// The measured values painting works with: the painters measure them each frame, and the wheel
// and the press tests of the next events use what the last frame measured.

namespace tarvel {

struct DiffMetrics {
    double row_height = 18;  // M0
    double text_offset = 1.1875;  // M1, text top inside a row
    double old_number_right = 40;  // M2
    double new_number_right = 84;  // M3 (unified)
    double marker_left = 96;  // M4 (unified)
    double rule_gap = 4;  // M5
};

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
};

struct LayoutMetrics {
    DiffMetrics diff;
    double diff_header_height = 36;
    HistoryRowMetrics history{.summary_line = 16.25};
};

}  // namespace tarvel
