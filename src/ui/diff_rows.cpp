#include "ui/diff_rows.hpp"

#include <vesk_format/utf8.hpp>

#include <algorithm>

namespace tarvel {

namespace {

constexpr std::uint8_t end_of_line = 255;

bool is_continuation(unsigned char byte) { return vesk_format::utf8::is_continuation(byte); }

// The start and end of the text are boundaries whatever its bytes are.
bool on_boundary(std::string_view text, std::size_t offset) {
    return offset == 0 || offset == text.size() ||
           (offset < text.size() && !is_continuation(static_cast<unsigned char>(text[offset])));
}

// One character: its code point and byte length (a broken sequence counts as one byte).
struct Char {
    char32_t code = 0;
    std::size_t length = 1;
};

Char char_at(std::string_view text, std::size_t offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    if (offset + length > text.size()) length = 1;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[offset + i]);
        if (!is_continuation(next)) return {lead, 1};
        code = (code << 6) | (next & 0x3F);
    }
    return {code, length};
}

// The East Asian wide and fullwidth blocks and the emoji planes: two columns in the grid.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::size_t char_columns(char32_t c, std::size_t column) {
    if (c == U'\t') return tab_columns - column % tab_columns;
    return is_wide(c) ? 2 : 1;
}

// Appends to the last run when it has the same look, else starts a new one.
void append(std::vector<CodeRun>& runs, std::string_view text, std::uint8_t cls, bool marker, std::size_t columns) {
    if (runs.empty() || runs.back().cls != cls || runs.back().marker != marker) runs.push_back({{}, cls, marker, 0});
    runs.back().text.append(text);
    runs.back().columns += columns;
}

void append_piece(std::vector<CodeRun>& runs, std::string_view piece, std::uint8_t cls, bool show_whitespace,
                  std::size_t& column) {
    for (std::size_t at = 0; at < piece.size();) {
        const Char ch = char_at(piece, at);
        const std::size_t width = char_columns(ch.code, column);
        if (ch.code == U'\t') {
            const std::string blanks(width - 1, ' ');
            if (show_whitespace) append(runs, "→" + blanks, cls, true, width);
            else append(runs, std::string(width, ' '), cls, false, width);
        } else if (ch.code == U' ' && show_whitespace) {
            append(runs, "·", cls, true, 1);
        } else {
            append(runs, piece.substr(at, ch.length), cls, false, width);
        }
        column += width;
        at += ch.length;
    }
}

}  // namespace

std::vector<SplitRow> split_rows(const FileDiff& diff) {
    std::vector<SplitRow> rows;
    const auto& lines = diff.lines;
    const auto kind_at = [&](std::size_t k) { return lines[k].kind; };
    for (std::size_t k = 0; k < lines.size();) {
        if (kind_at(k) == DiffLineKind::Added) {
            rows.push_back({std::nullopt, k++});
        } else if (kind_at(k) == DiffLineKind::Deleted) {
            std::size_t deleted_end = k;
            while (deleted_end < lines.size() && kind_at(deleted_end) == DiffLineKind::Deleted) ++deleted_end;
            std::size_t added_end = deleted_end;
            while (added_end < lines.size() && kind_at(added_end) == DiffLineKind::Added) ++added_end;
            const std::size_t d = deleted_end - k, a = added_end - deleted_end;
            for (std::size_t i = 0; i < std::max(d, a); ++i) {
                SplitRow row;
                if (i < d) row.left = k + i;
                if (i < a) row.right = deleted_end + i;
                rows.push_back(row);
            }
            k = added_end;
        } else {
            rows.push_back({k, k});
            ++k;
        }
    }
    return rows;
}

std::size_t display_columns(std::string_view text) {
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = char_at(text, at);
        column += char_columns(ch.code, column);
        at += ch.length;
    }
    return column;
}

std::vector<CodeRun> code_runs(std::string_view text, const std::vector<HighlightSpan>& spans, bool show_whitespace) {
    std::vector<CodeRun> runs;
    std::size_t column = 0;
    for (const HighlightSpan& span : spans) {
        if (span.cls == end_of_line) break;
        if (span.start > span.end || span.end > text.size()) continue;
        if (!on_boundary(text, span.start) || !on_boundary(text, span.end)) continue;
        append_piece(runs, text.substr(span.start, span.end - span.start), span.cls, show_whitespace, column);
    }
    return runs;
}

std::vector<CodeRun> plain_code_runs(std::string_view text, bool show_whitespace) {
    return code_runs(text, {{0, static_cast<std::uint32_t>(text.size()), plain_run}}, show_whitespace);
}

std::vector<std::vector<CodeRun>> wrap_code_runs(const std::vector<CodeRun>& runs, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    std::vector<std::vector<CodeRun>> rows(1);
    std::size_t used = 0;
    for (const CodeRun& run : runs) {
        for (std::size_t at = 0; at < run.text.size();) {
            const Char ch = char_at(run.text, at);
            // Tabs were expanded already, so every character's width is its own.
            const std::size_t width = is_wide(ch.code) ? 2 : 1;
            if (used > 0 && used + width > columns) {
                rows.emplace_back();
                used = 0;
            }
            auto& row = rows.back();
            if (row.empty() || row.back().cls != run.cls || row.back().marker != run.marker)
                row.push_back({{}, run.cls, run.marker, 0});
            row.back().text.append(run.text, at, ch.length);
            row.back().columns += width;
            used += width;
            at += ch.length;
        }
    }
    return rows;
}

std::size_t wrapped_row_count(std::string_view text, std::size_t columns) {
    columns = std::max<std::size_t>(columns, 1);
    std::size_t rows = 1, used = 0, column = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = char_at(text, at);
        const std::size_t width = char_columns(ch.code, column);
        column += width;
        at += ch.length;
        // An expanded tab is a run of one-column blanks and may break across rows.
        const bool tab = ch.code == U'\t';
        const std::size_t pieces = tab ? width : 1, piece_width = tab ? 1 : width;
        for (std::size_t i = 0; i < pieces; ++i) {
            if (used > 0 && used + piece_width > columns) {
                ++rows;
                used = 0;
            }
            used += piece_width;
        }
    }
    return rows;
}

std::string_view leading_columns(std::string_view text, std::size_t columns) {
    std::size_t column = 0;
    for (std::size_t at = 0; at < text.size();) {
        const Char ch = char_at(text, at);
        column += char_columns(ch.code, column);
        if (column > columns) return text.substr(0, at);
        at += ch.length;
    }
    return text;
}

std::vector<std::size_t> row_starts(const std::vector<std::size_t>& heights) {
    std::vector<std::size_t> starts;
    starts.reserve(heights.size() + 1);
    std::size_t at = 0;
    for (std::size_t height : heights) {
        starts.push_back(at);
        at += height;
    }
    starts.push_back(at);
    return starts;
}

}  // namespace tarvel
