#include "app/json_skip.hpp"

#include "git/text.hpp"

namespace tarvel {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The details of a refusal are kept in the skipper; the result only says that it happened.
struct Refused {};

// One pass over the text; containers are tracked by the closing brackets they still owe, so
// nesting costs a byte of heap per level and never a stack frame.
class Skipper {
public:
    Skipper(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    std::expected<std::size_t, JsonSkipError> run() {
        bool want_value = true;
        for (;;) {
            if (want_value) {
                auto opened = value();
                if (!opened) return std::unexpected(error_);
                if (*opened) continue;
            }
            if (owed_.empty()) return at_;
            auto next = after_value();
            if (!next) return std::unexpected(error_);
            want_value = *next;
        }
    }

private:
    std::unexpected<Refused> fail(std::string_view what) {
        const std::string_view found = at_ < text_.size() ? "unexpected character" : "unexpected end of input";
        error_ = JsonSkipError{std::string(what.empty() ? found : what), at_};
        return std::unexpected(Refused{});
    }
    void skip_space() {
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
    }
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // A whole scalar or empty container (false), or the opening of a container whose first
    // value comes next (true).
    std::expected<bool, Refused> value() {
        skip_space();
        const char c = peek();
        if (c == '{' || c == '[') {
            const char closing = c == '{' ? '}' : ']';
            ++at_;
            skip_space();
            if (peek() == closing) {
                ++at_;
                return false;
            }
            owed_.push_back(closing);
            if (closing == '}') return member_name();
            return true;
        }
        std::expected<void, Refused> done;
        if (c == '"') done = string();
        else if (c == 't') done = literal("true");
        else if (c == 'f') done = literal("false");
        else if (c == 'n') done = literal("null");
        else if (c == '-' || is_digit(c)) done = number();
        else return fail({});
        if (!done) return std::unexpected(Refused{});
        return false;
    }

    // A member's name and colon; its value comes next (true).
    std::expected<bool, Refused> member_name() {
        skip_space();
        if (peek() != '"') return fail("expected a member name");
        if (!string()) return std::unexpected(Refused{});
        skip_space();
        if (peek() != ':') return fail("expected ':' after a member name");
        ++at_;
        return true;
    }

    // After a value inside a container: the closing bracket (false), or a comma and, in an
    // object, the next member's name (true: a value comes next).
    std::expected<bool, Refused> after_value() {
        skip_space();
        const char closing = owed_.back();
        if (peek() == closing) {
            ++at_;
            owed_.pop_back();
            return false;
        }
        if (peek() != ',') return fail(closing == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        ++at_;
        if (closing == '}') return member_name();
        return true;
    }

    std::expected<void, Refused> literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return fail("invalid literal");
        at_ += word.size();
        return {};
    }

    std::expected<void, Refused> digits() {
        if (!is_digit(peek())) return fail("invalid number");
        while (is_digit(peek())) ++at_;
        return {};
    }

    // The JSON number grammar only: its value may be of any size.
    std::expected<void, Refused> number() {
        if (peek() == '-') ++at_;
        if (peek() == '0') ++at_;
        else if (auto whole = digits(); !whole) return whole;
        if (peek() == '.') {
            ++at_;
            if (auto fraction = digits(); !fraction) return fraction;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (auto exponent = digits(); !exponent) return exponent;
        }
        return {};
    }

    std::expected<void, Refused> escape() {
        const char c = peek();
        if (c == 'u') {
            ++at_;
            for (int k = 0; k < 4; ++k, ++at_)
                if (!is_hex(peek())) return fail("invalid \\u escape");
            return {};
        }
        if (c == '\0' || std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos)
            return fail("invalid escape");
        ++at_;
        return {};
    }

    // Any \uXXXX escape is well-formed, paired surrogate or not; the raw bytes must be UTF-8.
    std::expected<void, Refused> string() {
        const std::size_t open = at_++;
        while (at_ < text_.size() && text_[at_] != '"') {
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20) return fail("control character in a string");
            ++at_;
            if (c == '\\') {
                if (auto escaped = escape(); !escaped) return escaped;
            }
        }
        if (at_ == text_.size()) return fail("unterminated string");
        if (!is_valid_utf8(text_.substr(open + 1, at_ - open - 1))) {
            at_ = open;
            return fail("ill-formed UTF-8 in a string");
        }
        ++at_;
        return {};
    }

    std::string_view text_;
    std::size_t at_;
    std::string owed_;
    JsonSkipError error_;
};

}  // namespace

std::expected<std::size_t, JsonSkipError> json_skip_value(std::string_view text, std::size_t from) {
    return Skipper(text, from).run();
}

}  // namespace tarvel
