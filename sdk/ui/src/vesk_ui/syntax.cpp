/*
 * Splits one line of text into coloured spans for a chosen language, lexing each line on its own
 * with nothing carried to the next. highlight_line picks the scanner. Markdown, HTML and diff
 * lines have small scanners of their own. Every other language goes through CodeLexer, driven by a
 * per-language Spec that spec_for returns. Every scanner writes through an Emitter, which moves
 * one position forward, fills any gap and merges neighbouring spans of one class.
 * for_token_or_plain maps a file extension or file-name token to the language used.
 */
#include "vesk_ui/syntax.hpp"

#include "vesk_format/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vesk_ui::syntax {

namespace {

using Words = std::vector<std::string_view>;

// Length of the UTF-8 sequence at i; malformed bytes count as one character each.
std::size_t char_len(std::string_view s, std::size_t i) {
    const std::size_t n = vesk_format::utf8::decode(s, i).length;
    // Loops step through the line by this length, so a zero length would make them stand still;
    // turning it into one byte keeps every scan moving.
    return n == 0 ? 1 : n;
}

// Bytes of 0x80 and above count as identifier characters, so a name with non-ASCII letters in
// UTF-8 stays one identifier instead of being split at each multibyte character.
bool is_ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_ident(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// A newline is not counted as space here; if one reaches step it falls through to the
// one-character plain case.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
// step groups consecutive characters from this set into one operator span, so "->" or "<<="
// becomes a single span.
bool is_operator(unsigned char c) {
    return std::string_view("+-*/%=<>!&|^~?:").find(char(c)) != std::string_view::npos;
}
// Each of these characters is emitted as a one-byte punctuation span of its own, never merged with
// an operator run.
bool is_punct(unsigned char c) { return std::string_view("(){}[];,.\\").find(char(c)) != std::string_view::npos; }

// Per-language switches read by CodeLexer. All flags default to off, so a default Spec only
// recognises double-quoted strings, numbers, identifiers, operators and punctuation. The three
// word lists must be in ascending order, because contains searches them with binary_search.
struct Spec {
    Words keywords, types, constants;
    // Up to two line-comment openers. An unused slot stays empty, and at() never matches an empty
    // word.
    std::array<std::string_view, 2> line_comments{};
    // Left empty, block comments are off: at() rejects the empty opener, and the check on
    // block_close.size() in step skips the closer.
    std::string_view block_open, block_close;
    // Each character listed here opens a string, which is closed by the same character.
    std::string_view quotes = "\"";  // string delimiters
    bool char_quote = false;  // '…' is a character literal (C family)
    bool rust_quote = false;  // 'a' is a char, 'a a lifetime
    bool preprocessor_hash = false;  // # at line start
    bool at_attributes = false;  // @decorator
    bool rust_attributes = false;  // #[attr]
    bool rust_macros = false;  // name!
    bool dollar_variables = false;  // $VAR, ${VAR}
    bool upper_constants = false;  // ALL_CAPS names
    bool capital_types = false;  // Capitalised names
    bool ignore_case = false;  // SQL keywords
    bool keys_before_colon = false;  // JSON / YAML keys
    bool ini_keys = false;  // key = value, [section]
    bool star_comment_lines = false;  // " * text" continues a block comment
};

// Sorts the hand-written lists once, while each Spec is built, so that contains can use
// binary_search on them.
Words sorted(Words w) {
    std::sort(w.begin(), w.end());
    return w;
}

const Spec& spec_for(Language lang) {
    // Each Spec is a function-local static built by a lambda, so it is created once, on the first
    // call, and lives until exit; CodeLexer keeps a reference to it.
    static const Spec c_family = [] {
        Spec s;
        s.keywords = sorted({"alignas",       "alignof",     "asm",          "auto",
                             "break",         "case",        "catch",        "class",
                             "co_await",      "co_return",   "co_yield",     "concept",
                             "const",         "const_cast",  "consteval",    "constexpr",
                             "constinit",     "continue",    "decltype",     "default",
                             "delete",        "do",          "dynamic_cast", "else",
                             "enum",          "explicit",    "export",       "extends",
                             "extern",        "final",       "finally",      "for",
                             "friend",        "goto",        "if",           "implements",
                             "import",        "inline",      "instanceof",   "interface",
                             "mutable",       "namespace",   "new",          "noexcept",
                             "operator",      "override",    "package",      "private",
                             "protected",     "public",      "register",     "reinterpret_cast",
                             "requires",      "return",      "sizeof",       "static",
                             "static_assert", "static_cast", "struct",       "switch",
                             "synchronized",  "template",    "this",         "throw",
                             "throws",        "try",         "typedef",      "typeid",
                             "typename",      "union",       "using",        "virtual",
                             "volatile",      "while"});
        s.types =
            sorted({"bool",    "boolean",   "byte",     "char",    "char16_t", "char32_t", "char8_t",  "double",
                    "float",   "int",       "int16_t",  "int32_t", "int64_t",  "int8_t",   "long",     "ptrdiff_t",
                    "short",   "signed",    "size_t",   "ssize_t", "string",   "uint16_t", "uint32_t", "uint64_t",
                    "uint8_t", "uintptr_t", "unsigned", "void",    "wchar_t"});
        s.constants = sorted({"false", "null", "nullptr", "true", "NULL"});
        // Only one opener is used; the empty second slot never matches.
        s.line_comments = {"//", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        s.char_quote = true;
        s.preprocessor_hash = true;
        s.at_attributes = true;
        s.upper_constants = true;
        s.capital_types = true;
        s.star_comment_lines = true;
        return s;
    }();
    static const Spec rust = [] {
        Spec s;
        s.keywords = sorted({"as",     "async",  "await", "break", "const",  "continue", "crate",  "dyn",   "else",
                             "enum",   "extern", "fn",    "for",   "if",     "impl",     "in",     "let",   "loop",
                             "match",  "mod",    "move",  "mut",   "pub",    "ref",      "return", "self",  "static",
                             "struct", "super",  "trait", "type",  "unsafe", "use",      "where",  "while", "yield"});
        s.types = sorted({"Self", "bool", "char", "f32", "f64", "i128", "i16", "i32", "i64", "i8", "isize", "str",
                          "u128", "u16", "u32", "u64", "u8", "usize"});
        // These names are also capitalised, but the constants list is checked before capital_types
        // in identifier, so they are coloured as constants, not types.
        s.constants = sorted({"false", "true", "None", "Some", "Ok", "Err"});
        s.line_comments = {"//", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        s.rust_quote = true;
        s.rust_attributes = true;
        s.rust_macros = true;
        s.upper_constants = true;
        s.capital_types = true;
        return s;
    }();
    static const Spec python = [] {
        Spec s;
        s.keywords = sorted({"and",    "as",    "assert", "async",  "await",   "break", "class",    "continue", "def",
                             "del",    "elif",  "else",   "except", "finally", "for",   "from",     "global",   "if",
                             "import", "in",    "is",     "lambda", "match",   "case",  "nonlocal", "not",      "or",
                             "pass",   "raise", "return", "try",    "while",   "with",  "yield"});
        s.types = sorted({"bool", "bytes", "dict", "float", "int", "list", "object", "set", "str", "tuple"});
        // self and cls are coloured as constants because identifier checks this list before
        // anything else.
        s.constants = sorted({"False", "None", "True", "self", "cls"});
        s.line_comments = {"#", {}};
        s.quotes = "\"'";
        s.at_attributes = true;
        s.upper_constants = true;
        s.capital_types = true;
        return s;
    }();
    static const Spec shell = [] {
        Spec s;
        // The list also holds make directives and Dockerfile instructions, because
        // for_token_or_plain sends makefiles and Dockerfiles to this Spec. The lookup is
        // case-sensitive here, so "FROM" matches but "from" does not.
        s.keywords =
            sorted({"case",     "do",      "done",       "elif",   "else",     "esac",   "export", "fi",     "for",
                    "function", "if",      "in",         "local",  "readonly", "return", "select", "set",    "shift",
                    "then",     "until",   "unset",      "while",  "ifeq",     "ifneq",  "ifdef",  "ifndef", "endif",
                    "include",  "define",  "endef",      "FROM",   "RUN",      "CMD",    "COPY",   "ADD",    "ENV",
                    "ARG",      "WORKDIR", "ENTRYPOINT", "EXPOSE", "USER",     "VOLUME", "LABEL"});
        // The shell Spec has no types list; an empty list makes contains always false.
        s.constants = sorted({"true", "false"});
        s.line_comments = {"#", {}};
        s.quotes = "\"'`";
        s.dollar_variables = true;
        return s;
    }();
    static const Spec javascript = [] {
        Spec s;
        s.keywords = sorted({"abstract",   "as",        "async",    "await",     "break",      "case",    "catch",
                             "class",      "const",     "continue", "debugger",  "declare",    "default", "delete",
                             "do",         "else",      "enum",     "export",    "extends",    "finally", "for",
                             "from",       "function",  "get",      "if",        "implements", "import",  "in",
                             "instanceof", "interface", "let",      "namespace", "new",        "of",      "private",
                             "protected",  "public",    "readonly", "return",    "set",        "static",  "super",
                             "switch",     "this",      "throw",    "try",       "type",       "typeof",  "var",
                             "void",       "while",     "with",     "yield"});
        s.types = sorted({"any", "bigint", "boolean", "never", "number", "object", "string", "symbol", "unknown"});
        s.constants = sorted({"false", "null", "true", "undefined", "NaN", "Infinity"});
        s.line_comments = {"//", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        s.quotes = "\"'`";
        s.at_attributes = true;
        s.upper_constants = true;
        s.capital_types = true;
        s.star_comment_lines = true;
        return s;
    }();
    static const Spec go = [] {
        Spec s;
        s.keywords =
            sorted({"break", "case",   "chan",   "const",  "continue", "default", "defer",     "else", "fallthrough",
                    "for",   "func",   "go",     "goto",   "if",       "import",  "interface", "map",  "package",
                    "range", "return", "select", "struct", "switch",   "type",    "var"});
        s.types = sorted({"bool", "byte",   "complex128", "complex64", "error", "float32", "float64",
                          "int",  "int16",  "int32",      "int64",     "int8",  "rune",    "string",
                          "uint", "uint16", "uint32",     "uint64",    "uint8", "uintptr", "any"});
        s.constants = sorted({"false", "iota", "nil", "true"});
        s.line_comments = {"//", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        // Go's raw strings use backticks. The single quote is not in this list, so a rune literal
        // reaches the char_quote branch in step instead.
        s.quotes = "\"`";
        s.char_quote = true;
        return s;
    }();
    static const Spec json = [] {
        Spec s;
        // JSON has no comment syntax, so the opener slots stay empty; the default double quote is
        // its only string delimiter.
        s.constants = sorted({"false", "null", "true"});
        s.keys_before_colon = true;
        return s;
    }();
    static const Spec toml = [] {
        Spec s;
        s.constants = sorted({"false", "true", "yes", "no", "on", "off"});
        // The second opener lets INI-style files start a comment with a semicolon.
        s.line_comments = {"#", ";"};
        s.quotes = "\"'";
        s.ini_keys = true;
        return s;
    }();
    static const Spec yaml = [] {
        Spec s;
        s.constants = sorted({"false", "null", "true", "yes", "no", "on", "off", "~"});
        s.line_comments = {"#", {}};
        s.quotes = "\"'";
        s.keys_before_colon = true;
        return s;
    }();
    static const Spec css = [] {
        Spec s;
        s.keywords = sorted({"!important", "from", "to", "and", "not", "only"});
        s.line_comments = {"//", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        s.quotes = "\"'";
        s.at_attributes = true;
        // With keys_before_colon, a property name followed by ':' is coloured as a type, e.g.
        // "color" in "color: red".
        s.keys_before_colon = true;
        s.star_comment_lines = true;
        return s;
    }();
    static const Spec sql = [] {
        Spec s;
        // Entries are lower case. With ignore_case, the word is lowered before the lookup, so
        // "SELECT" and "Select" match too.
        s.keywords = sorted({"add",    "all",   "alter",    "and",    "as",          "asc",        "begin",  "between",
                             "by",     "case",  "check",    "column", "commit",      "constraint", "create", "default",
                             "delete", "desc",  "distinct", "drop",   "else",        "end",        "exists", "foreign",
                             "from",   "group", "having",   "if",     "in",          "index",      "inner",  "insert",
                             "into",   "is",    "join",     "key",    "left",        "like",       "limit",  "not",
                             "on",     "or",    "order",    "outer",  "primary",     "references", "right",  "rollback",
                             "select", "set",   "table",    "then",   "transaction", "union",      "unique", "update",
                             "values", "view",  "when",     "where",  "with"});
        s.types = sorted({"bigint", "blob", "boolean", "char", "date", "decimal", "float", "int", "integer", "real",
                          "text", "timestamp", "varchar"});
        s.constants = sorted({"false", "null", "true"});
        s.line_comments = {"--", {}};
        s.block_open = "/*";
        s.block_close = "*/";
        s.quotes = "'\"";
        s.ignore_case = true;
        return s;
    }();
    // A default Spec, returned for any language without an entry of its own in the switch below.
    static const Spec plain;
    switch (lang) {
    case Language::CFamily: return c_family;
    case Language::Rust: return rust;
    case Language::Python: return python;
    case Language::Shell: return shell;
    case Language::JavaScript: return javascript;
    case Language::Go: return go;
    case Language::Json: return json;
    case Language::Toml: return toml;
    case Language::Yaml: return yaml;
    case Language::Css: return css;
    case Language::Sql: return sql;
    default: return plain;
    }
}

// When ignore_case is set, only the looked-up word is lowered, so the list entries themselves must
// already be lower case: "WHERE" becomes "where", which is found.
bool contains(const Words& words, std::string_view w, bool ignore_case) {
    if (!ignore_case) return std::binary_search(words.begin(), words.end(), w);
    std::string lower(w);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return std::binary_search(words.begin(), words.end(), std::string_view(lower));
}

// Collects spans; adjacent spans of one class merge.
class Emitter {
public:
    explicit Emitter(std::string_view line) : line_(line) {}
    // Colours [pos_, end) with cls and moves pos_ to end. end is clamped to the line, and an end
    // at or before pos_ does nothing, so callers may flush a position they have already reached
    // without making an empty span.
    void to(std::size_t end, uint8_t cls) {
        end = std::min(end, line_.size());
        if (end <= pos_) return;
        // Merging: to(3, Plain) followed by to(5, Plain) gives one span {0, 5, Plain}, not two.
        if (!spans_.empty() && spans_.back().cls == cls && spans_.back().end == pos_) spans_.back().end = uint32_t(end);
        else spans_.push_back({uint32_t(pos_), uint32_t(end), cls});
        pos_ = end;
    }
    // Colours everything from the current position to the end of the line.
    void rest(uint8_t cls) { to(line_.size(), cls); }
    std::size_t pos() const { return pos_; }
    std::vector<Span> finish() {
        // Whatever no scanner coloured becomes Plain, and a zero-width End span at the line length
        // is appended. An empty line therefore yields just {0, 0, End}. The Emitter's span list is
        // moved out, so finish is called once.
        rest(cls::Plain);
        spans_.push_back({uint32_t(line_.size()), uint32_t(line_.size()), cls::End});
        return std::move(spans_);
    }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
    std::vector<Span> spans_;
};

class CodeLexer {
public:
    // Keeps a reference to the Spec; the Specs from spec_for are statics, so the reference stays
    // valid.
    CodeLexer(const Spec& spec, std::string_view line) : s_(spec), line_(line), out_(line) {}

    std::vector<Span> run() {
        const std::size_t first = first_non_space();
        if (s_.star_comment_lines && first < line_.size() && line_[first] == '*' &&
            (first + 1 == line_.size() || line_[first + 1] == ' ' || line_[first + 1] == '/')) {
            out_.rest(cls::Comment);
            return out_.finish();
        }
        // An INI section header such as "  [core]" leaves its indentation plain and colours the
        // rest of the line as a type.
        if (s_.ini_keys && first < line_.size() && line_[first] == '[') {
            out_.to(first, cls::Plain);
            out_.rest(cls::Type);
            return out_.finish();
        }
        while (out_.pos() < line_.size()) step();
        return out_.finish();
    }

private:
    std::size_t first_non_space() const {
        std::size_t i = 0;
        while (i < line_.size() && is_space(uc(i))) ++i;
        return i;
    }
    // Returns 0 past the end, so look-ahead such as uc(i + 1) needs no bounds check; 0 matches
    // none of the classes tested.
    unsigned char uc(std::size_t i) const { return i < line_.size() ? static_cast<unsigned char>(line_[i]) : 0; }
    // An empty word never matches, which is what turns off the unused comment slots.
    bool at(std::size_t i, std::string_view w) const { return !w.empty() && line_.substr(i, w.size()) == w; }
    std::size_t next_char(std::size_t i) const { return i + char_len(line_, i); }

    // Scans a quoted run from i (the opening quote); escapes become their own spans.
    void quoted(std::size_t i, char quote, uint8_t body) {
        // The opening quote gets the body class too.
        std::size_t j = i + 1;
        out_.to(j, body);
        while (j < line_.size()) {
            // A backslash and the character after it form one Escape span. For "a\nb" in quotes:
            // `"a` String, `\n` Escape, `b"` String. A backslash as the last byte of the line
            // stays in the body.
            if (line_[j] == '\\' && j + 1 < line_.size()) {
                out_.to(j, body);
                j = next_char(j + 1);
                out_.to(j, cls::Escape);
                continue;
            }
            if (line_[j] == quote) {
                out_.to(j + 1, body);
                return;
            }
            j = next_char(j);
        }
        // An unterminated string runs to the end of the line.
        out_.to(j, body);
    }

    std::size_t ident_end(std::size_t i) const {
        while (i < line_.size() && is_ident(uc(i))) i = next_char(i);
        return i;
    }

    // Order of the tests decides the class. The word lists come first, then Rust macros, keys
    // before ':' or '=', calls, ALL_CAPS and finally Capitalised names. So in C, "MAX(" is a
    // Function because the '(' test comes before upper_constants.
    void identifier(std::size_t i) {
        const std::size_t e = ident_end(i);
        const std::string_view word = line_.substr(i, e - i);
        std::size_t after = e;
        while (after < line_.size() && is_space(uc(after))) ++after;
        uint8_t c = cls::Plain;
        if (contains(s_.keywords, word, s_.ignore_case)) c = cls::Keyword;
        else if (contains(s_.types, word, s_.ignore_case)) c = cls::Type;
        else if (contains(s_.constants, word, s_.ignore_case)) c = cls::Constant;
        else if (s_.rust_macros && uc(e) == '!' && uc(e + 1) != '=') {
            out_.to(e + 1, cls::Preprocessor);
            return;
        } else if (s_.keys_before_colon && uc(after) == ':') c = cls::Type;
        else if (s_.ini_keys && uc(after) == '=') c = cls::Type;
        else if (uc(after) == '(') c = cls::Function;
        else if (s_.upper_constants && is_all_caps(word)) c = cls::Constant;
        else if (s_.capital_types && std::isupper(static_cast<unsigned char>(word[0]))) c = cls::Type;
        out_.to(e, c);
    }

    // Needs at least two bytes, no lowercase or non-ASCII byte, and at least one uppercase letter.
    // "X_1" passes; "A", "_1" and "Ab" do not.
    static bool is_all_caps(std::string_view w) {
        if (w.size() < 2) return false;
        bool letter = false;
        for (unsigned char ch : w) {
            if (std::islower(ch) || ch >= 0x80) return false;
            letter |= bool(std::isupper(ch));
        }
        return letter;
    }

    // Greedy scan, so suffixes and hex digits stay in the number: "0x1Fu" is one span. A '.' is
    // taken unless another '.' follows it, so "0..10" stops before the range.
    void number(std::size_t i) {
        std::size_t j = i;
        while (j < line_.size()) {
            const unsigned char ch = uc(j);
            if (std::isalnum(ch) || ch == '_') ++j;
            else if (ch == '.' && uc(j + 1) != '.') ++j;
            else if ((ch == '+' || ch == '-') && (uc(j - 1) == 'e' || uc(j - 1) == 'E') &&
                     !(uc(i) == '0' && (uc(i + 1) == 'x' || uc(i + 1) == 'X')))
                ++j;
            else if (ch == '\'' && s_.char_quote && std::isxdigit(uc(j + 1))) ++j;  // 1'000'000
            else break;
        }
        out_.to(j, cls::Number);
    }

    // The order of the checks matters. Comment openers are tested before operators, so "//" is
    // never an operator run. Strings are tested before the char-literal rule.
    void step() {
        const std::size_t i = out_.pos();
        const unsigned char ch = uc(i);
        if (is_space(ch)) {
            std::size_t j = i;
            while (j < line_.size() && is_space(uc(j))) ++j;
            out_.to(j, cls::Plain);
            return;
        }
        for (auto opener : s_.line_comments)
            if (at(i, opener)) {
                out_.rest(cls::Comment);
                return;
            }
        // A block comment closed on the same line ends there, and the code after it is lexed
        // normally; one left open colours the rest of the line.
        if (at(i, s_.block_open)) {
            const auto close = line_.find(s_.block_close, i + s_.block_open.size());
            out_.to(close == std::string_view::npos ? line_.size() : close + s_.block_close.size(), cls::Comment);
            return;
        }
        if (s_.block_close.size() && at(i, s_.block_close) && s_.star_comment_lines) {
            out_.to(i + s_.block_close.size(), cls::Comment);
            return;
        }
        if (s_.preprocessor_hash && ch == '#' && i == first_non_space()) {
            // Up to a trailing comment.
            auto cut = line_.find("//", i);
            const auto block = line_.find("/*", i);
            cut = std::min(cut, block);
            out_.to(cut == std::string_view::npos ? line_.size() : cut, cls::Preprocessor);
            return;
        }
        // Covers #[attr] and #![attr], through the first ']' after the '#'.
        if (s_.rust_attributes && ch == '#' && (uc(i + 1) == '[' || (uc(i + 1) == '!' && uc(i + 2) == '['))) {
            const auto close = line_.find(']', i);
            out_.to(close == std::string_view::npos ? line_.size() : close + 1, cls::Attribute);
            return;
        }
        // Attributes in the [[...]] form, only in char_quote languages. Without a closing "]]" on
        // the line, the '[' falls through and becomes punctuation.
        if (ch == '[' && uc(i + 1) == '[' && s_.char_quote) {
            const auto close = line_.find("]]", i + 2);
            if (close != std::string_view::npos) {
                out_.to(close + 2, cls::Attribute);
                return;
            }
        }
        if (s_.at_attributes && ch == '@' && is_ident_start(uc(i + 1))) {
            out_.to(ident_end(i + 1), cls::Attribute);
            return;
        }
        // ${VAR} and $(cmd) run through the first matching closer. $VAR takes the identifier. Any
        // other '$' takes one following character, as in $? or $1, or only itself when it ends the
        // line.
        if (s_.dollar_variables && ch == '$') {
            if (uc(i + 1) == '{' || uc(i + 1) == '(') {
                const char close = uc(i + 1) == '{' ? '}' : ')';
                const auto end = line_.find(close, i + 2);
                out_.to(end == std::string_view::npos ? line_.size() : end + 1, cls::Constant);
            } else if (is_ident_start(uc(i + 1))) {
                out_.to(ident_end(i + 1), cls::Constant);
            } else {
                out_.to(next_char(i + 1 < line_.size() ? i + 1 : i), cls::Constant);
            }
            return;
        }
        if (ch && s_.quotes.find(char(ch)) != std::string_view::npos) {
            uint8_t body = cls::String;
            // A quoted key is found by scanning ahead with quoted_end, without emitting. `"name":
            // 1` colours the whole string as a type, while `"x",` stays a string.
            if (s_.keys_before_colon) {
                // A JSON or YAML key is a quoted string followed by a colon.
                std::size_t after = quoted_end(i, char(ch));
                while (after < line_.size() && is_space(uc(after))) ++after;
                if (uc(after) == ':') body = cls::Type;
            }
            quoted(i, char(ch), body);
            return;
        }
        // Rust's 'a without a closing quote right after the identifier is a lifetime, coloured as
        // a type ('static). 'a' and C-family or Go character literals are scanned as quoted runs
        // with the Escape class as their body.
        if (ch == '\'' && (s_.char_quote || s_.rust_quote)) {
            if (s_.rust_quote && is_ident_start(uc(i + 1))) {
                const std::size_t e = ident_end(i + 1);
                if (uc(e) != '\'') {
                    out_.to(e, cls::Type);  // a lifetime
                    return;
                }
            }
            quoted(i, '\'', cls::Escape);
            return;
        }
        // ".5" starts a number; a '.' without a digit after it goes on to punctuation.
        if (is_digit(ch) || (ch == '.' && is_digit(uc(i + 1)))) {
            number(i);
            return;
        }
        if (is_ident_start(ch)) {
            identifier(i);
            return;
        }
        if (is_operator(ch)) {
            std::size_t j = i;
            while (j < line_.size() && is_operator(uc(j)) && !starts_comment(j)) ++j;
            out_.to(std::max(j, i + 1), cls::Operator);
            return;
        }
        if (is_punct(ch)) {
            out_.to(i + 1, cls::Punctuation);
            return;
        }
        // Any other byte sequence, such as a stray '#', '`' or '$' in a language without those
        // rules, becomes one plain character.
        out_.to(next_char(i), cls::Plain);
    }

    bool starts_comment(std::size_t j) const {
        for (auto opener : s_.line_comments)
            if (at(j, opener)) return true;
        return at(j, s_.block_open);
    }

    // End of the quoted run opened at i (past the closing quote, or the line's end).
    std::size_t quoted_end(std::size_t i, char quote) const {
        std::size_t j = i + 1;
        while (j < line_.size()) {
            if (line_[j] == '\\' && j + 1 < line_.size()) j = next_char(j + 1);
            else if (line_[j] == quote) return j + 1;
            else j = next_char(j);
        }
        return j;
    }

    const Spec& s_;
    std::string_view line_;
    Emitter out_;
};

// Only line-level Markdown forms are recognised. Lines between code fences are not tracked; only
// the fence lines themselves are coloured.
std::vector<Span> markdown_line(std::string_view line) {
    Emitter out(line);
    std::size_t i = 0;
    while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
    const std::string_view body = line.substr(i);
    if (body.starts_with("#")) {
        out.rest(cls::Keyword);
    } else if (body.starts_with("```") || body.starts_with("~~~")) {
        out.rest(cls::String);
    } else if (body.starts_with(">")) {
        out.rest(cls::Comment);
    } else {
        // The list marker alone becomes an operator span ("- item" colours only the '-'), and the
        // inline scan starts after it.
        if (body.starts_with("- ") || body.starts_with("* ") || body.starts_with("+ ")) out.to(i + 1, cls::Operator);
        std::size_t j = out.pos();
        while (j < line.size()) {
            // Inline code runs from one backtick to the next; an unclosed one runs to the end of
            // the line.
            if (line[j] == '`') {
                const auto close = line.find('`', j + 1);
                out.to(j, cls::Plain);
                out.to(close == std::string_view::npos ? line.size() : close + 1, cls::String);
                j = out.pos();
            } else {
                j += char_len(line, j);
            }
        }
    }
    return out.finish();
}

// Colours tags, comments and entities; all other text is left plain and filled in by finish.
std::vector<Span> markup_line(std::string_view line) {
    Emitter out(line);
    std::size_t i = 0;
    while (i < line.size()) {
        const char ch = line[i];
        if (line.substr(i, 4) == "<!--") {
            const auto close = line.find("-->", i + 4);
            out.to(i, cls::Plain);
            out.to(close == std::string_view::npos ? line.size() : close + 3, cls::Comment);
            i = out.pos();
        } else if (ch == '<') {
            out.to(i, cls::Plain);
            std::size_t j = i + 1;
            if (j < line.size() && (line[j] == '/' || line[j] == '!' || line[j] == '?')) ++j;
            out.to(j, cls::Punctuation);
            while (j < line.size() &&
                   (is_ident(static_cast<unsigned char>(line[j])) || line[j] == '-' || line[j] == ':'))
                j += char_len(line, j);
            out.to(j, cls::Keyword);
            // Attributes until the closing bracket.
            while (j < line.size() && line[j] != '>') {
                const char c = line[j];
                if (c == '"' || c == '\'') {
                    const auto close = line.find(c, j + 1);
                    out.to(j, cls::Attribute);
                    j = close == std::string_view::npos ? line.size() : close + 1;
                    out.to(j, cls::String);
                } else if (is_space(static_cast<unsigned char>(c)) || c == '=' || c == '/') {
                    out.to(j, cls::Attribute);
                    ++j;
                    out.to(j, cls::Plain);
                } else {
                    j += char_len(line, j);
                }
            }
            out.to(j, cls::Attribute);
            // Emits the closing '>'. If the line ended inside the tag, the Emitter clamps this to
            // the line length.
            out.to(j + 1, cls::Punctuation);
            i = out.pos();
        } else if (ch == '&') {
            const auto semi = line.find(';', i);
            // An entity is '&' up to a ';' at most 10 bytes away: "&amp;" has its ';' 4 bytes
            // after the '&' and becomes an Escape span. Otherwise the '&' stays plain.
            if (semi != std::string_view::npos && semi - i <= 10) {
                out.to(i, cls::Plain);
                out.to(semi + 1, cls::Escape);
                i = out.pos();
            } else {
                ++i;
            }
        } else {
            i += char_len(line, i);
        }
    }
    return out.finish();
}

std::vector<Span> diff_line(std::string_view line) {
    Emitter out(line);
    // File headers are tested before single '+' or '-', so "+++ b/file" is a Keyword, not an added
    // line. Context lines stay plain.
    if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff ") || line.starts_with("index "))
        out.rest(cls::Keyword);
    else if (line.starts_with("@@")) out.rest(cls::Type);
    else if (line.starts_with("+")) out.rest(cls::String);
    else if (line.starts_with("-")) out.rest(cls::Preprocessor);
    return out.finish();
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Plain lines get only the End span. Markdown, HTML and diff lines use their own scanners, and
// every other language uses CodeLexer with its Spec.
std::vector<Span> SyntaxState::highlight_line(std::string_view line) {
    switch (language_) {
    case Language::Plain: {
        Emitter out(line);
        return out.finish();
    }
    case Language::Markdown: return markdown_line(line);
    case Language::Html: return markup_line(line);
    case Language::Diff: return diff_line(line);
    default: return CodeLexer(spec_for(language_), line).run();
    }
}

// The token is lowered before the scan, so "Makefile" finds "makefile" (Shell) and "CPP" finds
// "cpp" (CFamily). The table entries must therefore be lower case. An unknown token gives Plain.
SyntaxHighlighter SyntaxHighlighter::for_token_or_plain(std::string_view token) {
    struct Entry {
        std::string_view token;
        Language language;
    };
    static constexpr Entry table[] = {
        {"c", Language::CFamily},
        {"h", Language::CFamily},
        {"cc", Language::CFamily},
        {"cpp", Language::CFamily},
        {"cxx", Language::CFamily},
        {"c++", Language::CFamily},
        {"hpp", Language::CFamily},
        {"hh", Language::CFamily},
        {"hxx", Language::CFamily},
        {"ipp", Language::CFamily},
        {"inl", Language::CFamily},
        {"m", Language::CFamily},
        {"mm", Language::CFamily},
        {"java", Language::CFamily},
        {"kt", Language::CFamily},
        {"kts", Language::CFamily},
        {"cs", Language::CFamily},
        {"swift", Language::CFamily},
        {"scala", Language::CFamily},
        {"dart", Language::CFamily},
        {"glsl", Language::CFamily},
        {"proto", Language::CFamily},
        {"zig", Language::CFamily},
        {"rs", Language::Rust},
        {"py", Language::Python},
        {"pyi", Language::Python},
        {"pyw", Language::Python},
        {"sh", Language::Shell},
        {"bash", Language::Shell},
        {"zsh", Language::Shell},
        {"ksh", Language::Shell},
        {"fish", Language::Shell},
        {"mk", Language::Shell},
        {"makefile", Language::Shell},
        {"gnumakefile", Language::Shell},
        {"dockerfile", Language::Shell},
        {"cmake", Language::Shell},
        {"gitignore", Language::Shell},
        {"gitattributes", Language::Shell},
        {".gitignore", Language::Shell},
        {"bashrc", Language::Shell},
        {"profile", Language::Shell},
        {"js", Language::JavaScript},
        {"jsx", Language::JavaScript},
        {"mjs", Language::JavaScript},
        {"cjs", Language::JavaScript},
        {"ts", Language::JavaScript},
        {"tsx", Language::JavaScript},
        {"go", Language::Go},
        {"json", Language::Json},
        {"jsonc", Language::Json},
        {"toml", Language::Toml},
        {"ini", Language::Toml},
        {"cfg", Language::Toml},
        {"conf", Language::Toml},
        {"gitconfig", Language::Toml},
        {"editorconfig", Language::Toml},
        {"gitmodules", Language::Toml},
        {"yml", Language::Yaml},
        {"yaml", Language::Yaml},
        {"md", Language::Markdown},
        {"markdown", Language::Markdown},
        {"css", Language::Css},
        {"scss", Language::Css},
        {"less", Language::Css},
        {"html", Language::Html},
        {"htm", Language::Html},
        {"xml", Language::Html},
        {"svg", Language::Html},
        {"xhtml", Language::Html},
        {"sql", Language::Sql},
        {"diff", Language::Diff},
        {"patch", Language::Diff},
    };
    // Both the table search and its result ignore the token's case, through this lowered copy.
    const std::string key = lower(token);
    for (const auto& e : table)
        if (e.token == key) return SyntaxHighlighter(e.language);
    return SyntaxHighlighter(Language::Plain);
}

}  // namespace vesk_ui::syntax
