#pragma once
// A small per-line syntax highlighter. Spans cover every byte of the line, in order, and start
// and end on UTF-8 character boundaries.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk_ui::syntax {

namespace cls {
inline constexpr uint8_t Keyword = 0, Type = 1, Function = 2, Number = 3, String = 4, Escape = 5, Comment = 6,
                         Operator = 7, Punctuation = 8, Preprocessor = 9, Attribute = 10, Constant = 11, Plain = 12,
                         End = 255;
}

struct Span {
    uint32_t start = 0, end = 0;  // byte range [start, end)
    uint8_t cls = cls::Plain;
    friend bool operator==(const Span&, const Span&) = default;
};

enum class Language : uint8_t {
    Plain,
    CFamily,
    Rust,
    Python,
    Shell,
    JavaScript,
    Go,
    Json,
    Toml,
    Yaml,
    Markdown,
    Css,
    Html,
    Sql,
    Diff
};

class SyntaxState {
public:
    explicit SyntaxState(Language language = Language::Plain) : language_(language) {}
    // Spans for one line (without its line break), ended by a span of class 255 at the end.
    std::vector<Span> highlight_line(std::string_view line);
    Language language() const { return language_; }

private:
    Language language_;
};

class SyntaxHighlighter {
public:
    // A file extension ("cpp", "rs") or whole file name ("Makefile"); unknown tokens give plain text.
    static SyntaxHighlighter for_token_or_plain(std::string_view token);
    SyntaxState start() const { return SyntaxState(language_); }
    Language language() const { return language_; }

private:
    explicit SyntaxHighlighter(Language language) : language_(language) {}
    Language language_;
};

}  // namespace vesk_ui::syntax
