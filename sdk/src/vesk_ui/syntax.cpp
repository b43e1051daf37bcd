/*
 * Highlighting with no language rules: each line is one Plain span followed by a zero-width End
 * marker, and every token falls back to Plain.
 */
#include "vesk_ui/syntax.hpp"

namespace vesk_ui::syntax {

std::vector<Span> SyntaxState::highlight_line(std::string_view line) {
    std::vector<Span> spans;
    const auto n = static_cast<uint32_t>(line.size());
    // An empty line gives only the End span at offset 0.
    if (n > 0) spans.push_back({0, n, cls::Plain});
    spans.push_back({n, n, cls::End});
    return spans;
}

SyntaxHighlighter SyntaxHighlighter::for_token_or_plain(std::string_view) {
    return SyntaxHighlighter(Language::Plain);
}

}  // namespace vesk_ui::syntax
