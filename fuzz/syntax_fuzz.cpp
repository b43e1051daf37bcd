// Feeds arbitrary lines to the syntax highlighter in every language, the state carried from line
// to line: nothing may crash, the spans cover every byte in order and end with the end marker, and
// on valid UTF-8 (strict, as the text painter reads it: no overlong forms or surrogates) no span
// starts inside a character.
#include "vesk_format/utf8.hpp"
#include "vesk_ui/syntax.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Aborts naming the line of the check that failed.
void require(bool condition, int line = __builtin_LINE()) {
    if (condition) return;
    std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
    std::abort();
}

constexpr std::string_view tokens[] = {"txt",  "cpp", "rs",  "py",   "sh",  "js",       "go",  "json",
                                       "toml", "yml", "md",  "css",  "html", "sql",     "diff", "Makefile"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto highlighter = vesk_ui::syntax::SyntaxHighlighter::for_token_or_plain(tokens[data[0] % 16]);
    auto state = highlighter.start();
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    while (true) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        auto spans = state.highlight_line(line);
        require(!spans.empty() && spans.back().cls == vesk_ui::syntax::cls::End);
        require(spans.back().start == line.size() && spans.back().end == line.size());
        std::uint32_t at = 0;
        const bool utf8 = vesk_format::utf8::is_valid(line);
        for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
            require(spans[i].start == at && spans[i].end > spans[i].start && spans[i].end <= line.size());
            if (utf8) require((static_cast<unsigned char>(line[spans[i].start]) >> 6) != 2);
            at = spans[i].end;
        }
        require(at == line.size());
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
