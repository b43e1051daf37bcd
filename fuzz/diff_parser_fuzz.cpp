// Feeds arbitrary text to the diff parser and checks the structure it promises the diff view.
#include "git/diff_parser.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void check(const tarvel::FileDiff& diff) {
    using tarvel::DiffLineKind;
    std::uint64_t previous_end = 0;
    for (const tarvel::DiffHunk& hunk : diff.hunks) {
        require(hunk.first_line >= previous_end);
        require(hunk.first_line < hunk.end_line && hunk.end_line <= diff.lines.size());
        require(diff.lines[hunk.first_line].kind == DiffLineKind::HunkHeader);
        require(hunk.old_start >= 1 && hunk.new_start >= 1);
        previous_end = hunk.end_line;
    }
    for (const tarvel::DiffLine& line : diff.lines) {
        require(diff.hunks.empty() ? line.hunk == 0 : line.hunk < diff.hunks.size());
        require(line.text.find('\n') == std::string_view::npos);
        switch (line.kind) {
        case DiffLineKind::Added: require(!line.old_line && line.new_line); break;
        case DiffLineKind::Deleted: require(line.old_line && !line.new_line); break;
        case DiffLineKind::HunkHeader:
        case DiffLineKind::Meta: require(!line.old_line && !line.new_line); break;
        case DiffLineKind::Context: require(line.old_line.has_value() == line.new_line.has_value()); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tarvel::FileDiff diff = tarvel::parse_unified_diff("fuzz.txt", "txt", text);
    check(diff);
    require(tarvel::parse_unified_diff("fuzz.txt", "txt", text) == diff);
    (void)tarvel::file_extension(text);
    return 0;
}
