// Feeds arbitrary bytes to the diff view's row logic: the split pairing of a parsed diff, and the
// runs and wrapped rows of one line (file contents: any bytes, invalid UTF-8 included).
#include "git/diff_parser.hpp"
#include "ui/diff_rows.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvel::CodeRun;
using tarvel::DiffLineKind;

void require(bool condition) {
    if (!condition) std::abort();
}

// Every line stands once, in order, on each side it belongs to: old for deleted lines, new for
// added ones, both for the rest.
void check_split(const tarvel::FileDiff& diff) {
    std::vector<std::size_t> left, right;
    for (const tarvel::SplitRow& row : tarvel::split_rows(diff)) {
        require(row.left || row.right);
        if (row.left) left.push_back(*row.left);
        if (row.right) right.push_back(*row.right);
    }
    std::vector<std::size_t> want_left, want_right;
    for (std::size_t k = 0; k < diff.lines.size(); ++k) {
        if (diff.lines[k].kind != DiffLineKind::Added) want_left.push_back(k);
        if (diff.lines[k].kind != DiffLineKind::Deleted) want_right.push_back(k);
    }
    require(left == want_left && right == want_right);
}

std::string joined(const std::vector<CodeRun>& runs) {
    std::string text;
    for (const CodeRun& run : runs) text += run.text;
    return text;
}

// The rows the layout reserves are the rows the painter draws, each within the width unless a
// single character is wider, and together they hold the whole line.
void check_wrap(std::string_view text, std::size_t columns, bool whitespace) {
    const auto runs = tarvel::plain_code_runs(text, whitespace);
    std::size_t total = 0;
    for (const CodeRun& run : runs) total += run.columns;
    require(total == tarvel::display_columns(text));
    const auto rows = tarvel::wrap_code_runs(runs, columns);
    require(rows.size() == tarvel::wrapped_row_count(text, columns));
    std::string all;
    for (const auto& row : rows) {
        std::size_t used = 0;
        for (const CodeRun& run : row) used += run.columns;
        require(used <= columns || used <= 2);
        all += joined(row);
    }
    require(all == joined(runs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t columns = data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    check_split(tarvel::parse_unified_diff("f.txt", "txt", text));
    const std::string_view line = text.substr(0, std::min<std::size_t>(text.find('\n'), text.size()));
    check_wrap(line, columns == 0 ? 1 : columns, data[0] & 0x40);
    return 0;
}
