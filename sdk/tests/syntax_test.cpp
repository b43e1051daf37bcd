#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vesk_ui/syntax.hpp"

using namespace vesk_ui::syntax;

namespace {

bool on_boundary(std::string_view s, std::size_t i) {
    return i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Every byte covered once, in order, on character boundaries, ended by the end marker.
void expect_covers(std::string_view token, std::string_view line) {
    const auto spans = SyntaxHighlighter::for_token_or_plain(token).start().highlight_line(line);
    ASSERT_FALSE(spans.empty());
    const bool valid = std::string(line).find('\xFF') == std::string::npos;
    uint32_t at = 0;
    for (std::size_t k = 0; k + 1 < spans.size(); ++k) {
        const Span& s = spans[k];
        EXPECT_EQ(s.start, at) << token << ": " << line;
        EXPECT_LT(s.start, s.end) << token << ": " << line;
        EXPECT_TRUE(s.cls <= cls::Plain) << int(s.cls);
        if (valid) {
            EXPECT_TRUE(on_boundary(line, s.start)) << token << ": " << line << " @" << s.start;
            EXPECT_TRUE(on_boundary(line, s.end)) << token << ": " << line << " @" << s.end;
        }
        at = s.end;
    }
    EXPECT_EQ(at, line.size()) << token << ": " << line;
    EXPECT_EQ(spans.back(), (Span{uint32_t(line.size()), uint32_t(line.size()), cls::End}));
}

uint8_t class_of(std::string_view token, std::string_view line, std::string_view word) {
    const auto at = line.find(word);
    for (const Span& s : SyntaxHighlighter::for_token_or_plain(token).start().highlight_line(line))
        if (s.start <= at && at < s.end) return s.cls;
    return cls::End;
}

}  // namespace

TEST(Syntax, SpansCoverEveryByteOnCharacterBoundaries) {
    struct Case {
        std::string_view token, line;
    };
    const Case cases[] = {
        {"cpp", "#include <vector>  // \xC3\xA4 comment"},
        {"cpp", "  int x = 0x1F + 1'000 * 3.5e-2f; /* note */ return \"a\\\"b\\n\xE2\x86\x92\";"},
        {"cpp", " * continued block comment with \xF0\x9F\x98\x80"},
        {"cpp", "auto s = u8\"\xE6\xBC\xA2\"; char c = '\\''; [[nodiscard]] Foo::bar();"},
        {"cpp", "\"unterminated string \\"},
        {"h", "/* opened and never closed"},
        {"rs", "#[derive(Debug)] fn f<'a>(x: &'a str) -> Option<u8> { println!(\"{}\", 'x'); }"},
        {"py", "@dataclass\ndef f(self, x='\xC3\xA9'): return None  # done"},
        {"py", "s = f\"{x!r}\" if x else b'\\x00'"},
        {"sh", "echo \"$HOME/${USER}\" $(date) | grep -v '#' # trailing"},
        {"Makefile", "all: $(OBJS)\n\t$(CC) -o $@ $^"},
        {"js", "const re = /a+/g; let t = `tpl ${x}`; // \xE2\x9C\x95"},
        {"ts", "export interface Foo { bar?: number }"},
        {"go", "func (s *S) Run() error { return nil } // \xE2\x91\x82"},
        {"json", "{\"key\": [1, -2.5e3, true, null, \"v\\u00e9\"]}"},
        {"toml", "[section] # comment"},
        {"toml", "name = \"tarvel\" ; ini comment"},
        {"yaml", "- key: \"value\" # comment"},
        {"md", "# Heading with `code` and \xC3\xBC"},
        {"md", "- item with `unclosed code"},
        {"css", "@media screen { .a:hover { color: #fff; } }"},
        {"html", "<a href=\"x\" class='y'>&amp; text<!-- c --></a> <br/>"},
        {"html", "<unterminated attr=\"x"},
        {"sql", "SELECT * FROM t WHERE a = 'x' -- note"},
        {"diff", "@@ -1,2 +1,3 @@ context"},
        {"text", "plain \xE2\x80\x94 text"},
        {"unknown-token", "anything at all \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        {"cpp", ""},
        {"cpp", "   "},
        {"cpp", "\xFF\xFE broken utf-8 \xC3"},
        {"rs", "'"},
        {"sh", "$"},
        {"html", "<"},
        {"cpp", "#"},
    };
    for (const auto& c : cases) expect_covers(c.token, c.line);
}

TEST(Syntax, RandomLinesAreAlwaysCovered) {
    const char* tokens[] = {"cpp",  "rs", "py",  "sh",   "js",  "go",   "json", "toml",
                            "yaml", "md", "css", "html", "sql", "diff", "text"};
    const std::string_view pieces[] = {"a",
                                       "Z",
                                       "0",
                                       "9",
                                       " ",
                                       "\t",
                                       "\"",
                                       "'",
                                       "`",
                                       "\\",
                                       "/",
                                       "*",
                                       "#",
                                       "@",
                                       "$",
                                       "{",
                                       "}",
                                       "(",
                                       ")",
                                       "[",
                                       "]",
                                       "<",
                                       ">",
                                       "&",
                                       ";",
                                       ":",
                                       "=",
                                       "-",
                                       "+",
                                       ".",
                                       "!",
                                       "\xC3\xA4",
                                       "\xE2\x86\x92",
                                       "\xF0\x9F\x98\x80",
                                       "e\xCC\x81",
                                       "0x",
                                       "//",
                                       "/*",
                                       "*/",
                                       "<!--",
                                       "-->",
                                       "${",
                                       "#["};
    std::mt19937 rng(7);
    for (int n = 0; n < 3000; ++n) {
        std::string line;
        const int len = int(rng() % 24);
        for (int k = 0; k < len; ++k) line += pieces[rng() % std::size(pieces)];
        expect_covers(tokens[n % std::size(tokens)], line);
    }
}

TEST(Syntax, ClassesOfTypicalTokens) {
    struct Case {
        std::string_view token, line, word;
        uint8_t cls;
    };
    const Case cases[] = {
        {"cpp", "return x;", "return", cls::Keyword},
        {"cpp", "int x = 42;", "int", cls::Type},
        {"cpp", "int x = 42;", "42", cls::Number},
        {"cpp", "f(\"hi\");", "\"hi\"", cls::String},
        {"cpp", "f(\"a\\n\");", "\\n", cls::Escape},
        {"cpp", "x = 1; // note", "// note", cls::Comment},
        {"cpp", "a += b;", "+=", cls::Operator},
        {"cpp", "a += b;", ";", cls::Punctuation},
        {"cpp", "#define X 1", "#define", cls::Preprocessor},
        {"cpp", "call(x);", "call", cls::Function},
        {"cpp", "x = nullptr;", "nullptr", cls::Constant},
        {"cpp", "x = MAX_SIZE;", "MAX_SIZE", cls::Constant},
        {"rs", "#[test] fn t() {}", "#[test]", cls::Attribute},
        {"rs", "println!(\"x\");", "println!", cls::Preprocessor},
        {"py", "@property", "@property", cls::Attribute},
        {"py", "x = None", "None", cls::Constant},
        {"json", "{\"k\": \"v\"}", "\"k\"", cls::Type},
        {"json", "{\"k\": \"v\"}", "\"v\"", cls::String},
        {"sh", "echo $HOME", "$HOME", cls::Constant},
        {"html", "<div id=\"a\">", "div", cls::Keyword},
        {"html", "<div id=\"a\">", "\"a\"", cls::String},
        {"md", "# Title", "Title", cls::Keyword},
        {"sql", "select a from t", "from", cls::Keyword},
        {"CPP", "return x;", "return", cls::Keyword},
        {"text", "return x;", "return", cls::Plain},
        {"nope", "return x;", "return", cls::Plain},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(class_of(c.token, c.line, c.word)), int(c.cls)) << c.token << ": " << c.line;
}

TEST(Syntax, StateIsFreshPerLine) {
    // A block comment opened on one line does not carry into the next.
    auto state = SyntaxHighlighter::for_token_or_plain("cpp").start();
    state.highlight_line("/* opened");
    const auto spans = state.highlight_line("int x;");
    EXPECT_EQ(spans.front().cls, cls::Type);
}
