#pragma once
// How a parsed diff becomes rows on screen, before anything is painted: the split layout's
// pairing of deleted and added lines, the runs one code line is drawn in, and how many rows a
// line takes when long lines wrap.

#include "git/diff_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// One row of the split layout: the index in FileDiff::lines shown on each side, if any.
struct SplitRow {
    std::optional<std::size_t> left;
    std::optional<std::size_t> right;
    bool operator==(const SplitRow&) const = default;
};

// Context, header and meta lines stand on both sides; a run of deleted lines is paired row by
// row with the run of added lines right after it; other added lines stand alone on the right.
std::vector<SplitRow> split_rows(const FileDiff& diff);

// Tabs stop at every eighth column, as the renderer would set them from the line's start.
inline constexpr std::size_t tab_columns = 8;

// Columns the text takes in the monospaced grid: tabs to their stop, wide East Asian
// characters and emoji two, everything else one.
std::size_t display_columns(std::string_view text);

// Class of a run that is not highlighted code: drawn in the primary text colour.
inline constexpr std::uint8_t plain_run = 12;

// One piece of a code line drawn in one colour. `marker` runs show blanks ("·" for a space,
// "→" and padding for a tab) in the muted colour.
struct CodeRun {
    std::string text;
    std::uint8_t cls = plain_run;
    bool marker = false;
    std::size_t columns = 0;
    bool operator==(const CodeRun&) const = default;
};

struct HighlightSpan {
    std::uint32_t start = 0, end = 0;
    std::uint8_t cls = plain_run;
};

// The runs of a line from its highlight spans, in drawing order: a span of class 255 ends the
// line, a span not on character boundaries is left out (what it covered is not drawn). Tabs
// are expanded to the columns where they end up; with `show_whitespace` blanks become markers.
std::vector<CodeRun> code_runs(std::string_view text, const std::vector<HighlightSpan>& spans, bool show_whitespace);
// The whole line as plain text (highlighting off).
std::vector<CodeRun> plain_code_runs(std::string_view text, bool show_whitespace);

// The runs cut into rows of at most `columns` columns (at least one per row); a character is
// never split and an empty line is one empty row.
std::vector<std::vector<CodeRun>> wrap_code_runs(const std::vector<CodeRun>& runs, std::size_t columns);

// Rows a text takes when wrapped at `columns` (1 when it fits, also when empty).
std::size_t wrapped_row_count(std::string_view text, std::size_t columns);

// The longest start of the text that takes at most `columns` columns, cut between characters.
std::string_view leading_columns(std::string_view text, std::size_t columns);

// Where each painted row starts, in wrapped rows: entry i is the first wrapped row of row i,
// the last entry the total.
std::vector<std::size_t> row_starts(const std::vector<std::size_t>& heights);

}  // namespace tarvel
