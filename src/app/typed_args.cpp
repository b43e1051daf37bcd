// The JSON form of the typed arguments. Reading goes through nlohmann's SAX interface: its DOM
// keeps only the last of two equal keys and would build skipped members. A leading byte-order
// mark and raw NUL bytes are refused up front, because the library would accept both.
#include "app/typed_args.hpp"

#include "app/json_skip.hpp"
#include "git/text.hpp"

#include <vesk_format/utf8.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <iterator>
#include <optional>
#include <tuple>

namespace tarvel {
namespace {

using json = nlohmann::json;
using Op = TarvelOperation;
using Act = TarvelAction;

// ---- declarative description of the variants -------------------------------------------------

enum class FieldType : std::uint8_t { Text, Bool, U64 };

// Pairs a JSON member name with a pointer to the struct member it fills; the pointer's type
// carries the field's C++ type for the schema and for building.
template <class M>
struct Field {
    std::string_view name;
    M member;
};
template <class M>
Field(std::string_view, M) -> Field<M>;  // clang 14 (the fuzz build) lacks aggregate deduction

// Declared only: each variant struct needs a specialization below giving its JSON name and its
// fields in order, or reading and writing it does not compile.
template <class T>
struct Desc;

// Descriptor for a variant with no fields, written as the bare name string.
#define TARVEL_UNIT(E, V)                              \
    template <>                                        \
    struct Desc<E::V> {                                \
        static constexpr std::string_view name = #V;   \
        static constexpr auto fields = std::tuple<>{}; \
    };
// Descriptor for a one-field variant; the JSON member name is the C++ member's own name.
#define TARVEL_ONE(E, V, F)                                             \
    template <>                                                         \
    struct Desc<E::V> {                                                 \
        static constexpr std::string_view name = #V;                    \
        static constexpr auto fields = std::tuple{Field{#F, &E::V::F}}; \
    };

TARVEL_UNIT(Op, ShowChanges)
TARVEL_UNIT(Op, ShowHistory)
TARVEL_UNIT(Op, ShowBranches)
template <>
struct Desc<Op::OpenChange> {
    static constexpr std::string_view name = "OpenChange";
    static constexpr auto fields =
        std::tuple{Field{"area", &Op::OpenChange::area}, Field{"path", &Op::OpenChange::path}};
};
TARVEL_ONE(Op, OpenCommit, id)
TARVEL_UNIT(Op, StageAll)
TARVEL_UNIT(Op, UnstageAll)
TARVEL_ONE(Op, StageFile, path)
TARVEL_ONE(Op, UnstageFile, path)
TARVEL_ONE(Op, DiscardFile, path)
TARVEL_ONE(Op, Commit, message)
TARVEL_ONE(Op, CreateBranch, name)
TARVEL_ONE(Op, CheckoutBranch, name)
TARVEL_ONE(Op, DeleteBranch, name)
TARVEL_ONE(Op, SaveStash, message)
TARVEL_ONE(Op, ApplyStash, index)
TARVEL_ONE(Op, Fetch, remote)
TARVEL_ONE(Op, Pull, remote)
TARVEL_ONE(Op, Push, remote)
TARVEL_ONE(Act, SetDiffLayout, layout)
TARVEL_ONE(Act, SetShowWhitespace, on)
TARVEL_ONE(Act, SetSyntaxHighlight, on)
TARVEL_ONE(Act, SetWrapLines, on)
#undef TARVEL_UNIT
#undef TARVEL_ONE

template <class E>
constexpr std::string_view enum_name;
template <>
constexpr std::string_view enum_name<Op> = "TarvelOperation";
template <>
constexpr std::string_view enum_name<Act> = "TarvelAction";

// Recovers T from a pointer-to-member type T C::*, so a Field's member pointer yields the type to
// store.
template <class M>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
    using type = T;
};

// Maps a member type onto the three value kinds the reader knows; any other type stops the build
// at the static_assert.
template <class T>
constexpr FieldType field_type() {
    if constexpr (std::is_same_v<T, std::string>) return FieldType::Text;
    else if constexpr (std::is_same_v<T, bool>) return FieldType::Bool;
    else {
        static_assert(std::is_same_v<T, std::uint64_t>);
        return FieldType::U64;
    }
}

// The size of the per-variant field arrays; OpenChange, with two fields, is the widest descriptor.
constexpr std::size_t kMaxFields = 2;

struct FieldSchema {
    std::string_view name;
    FieldType type = FieldType::Text;
};

// A descriptor flattened to plain data the reader can index at run time: the name, the field names
// and types, and how many array slots are used.
struct VariantSchema {
    std::string_view name;
    std::array<FieldSchema, kMaxFields> fields{};
    std::size_t field_count = 0;
};

template <class T>
constexpr VariantSchema variant_schema() {
    VariantSchema schema{Desc<T>::name, {}, std::tuple_size_v<decltype(Desc<T>::fields)>};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((schema.fields[i++] = FieldSchema{f.name, field_type<typename MemberType<decltype(f.member)>::type>()}),
             ...);
        },
        Desc<T>::fields);
    return schema;
}

// One schema entry per alternative of E::Variant, in alternative order, so an index into the
// schema is also the index build_enum dispatches on.
template <class E, std::size_t... I>
constexpr auto make_schema(std::index_sequence<I...>) {
    return std::array<VariantSchema, sizeof...(I)>{
        variant_schema<std::variant_alternative_t<I, typename E::Variant>>()...};
}

template <class E>
constexpr auto schema = make_schema<E>(std::make_index_sequence<std::variant_size_v<typename E::Variant>>{});

// ---- generic values between the reader and the typed structs ---------------------------------

using FieldValue = std::variant<std::monostate, std::string, bool, std::uint64_t>;

// What the reader collects: the chosen alternative's index, and each field's value by field
// position, which stays monostate until read.
struct Generic {
    std::size_t variant = 0;
    std::array<FieldValue, kMaxFields> values{};
};

// Moves each collected value into its member; std::get throws if a slot holds another type, and it
// is called only after read has filled every field with its schema type.
template <class T>
T build(Generic& g) {
    T out{};
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((out.*(f.member) = std::move(std::get<typename MemberType<decltype(f.member)>::type>(g.values[i++]))),
             ...);
        },
        Desc<T>::fields);
    return out;
}

// Dispatches on the runtime index through a table holding one function pointer per alternative,
// each building that alternative and wrapping it in E.
template <class E, std::size_t... I>
E build_enum(Generic& g, std::index_sequence<I...>) {
    using Builder = E (*)(Generic&);
    static constexpr Builder builders[] = {
        +[](Generic& x) { return E{build<std::variant_alternative_t<I, typename E::Variant>>(x)}; }...};
    return builders[g.variant](g);
}

// ---- writing ---------------------------------------------------------------------------------

void write_string(std::string& out, std::string_view text) {
    // Quotes and escapes through nlohmann's dump; with ensure_ascii off, non-ASCII stays raw
    // UTF-8, and the replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

void write_field(std::string& out, const std::string& v) { write_string(out, v); }
void write_field(std::string& out, bool v) { out += v ? "true" : "false"; }
void write_field(std::string& out, std::uint64_t v) { out += std::to_string(v); }

// A unit variant becomes its quoted name, e.g. "ShowChanges"; any other becomes
// {"Name":{"field":value,...}}, fields in descriptor order with no spaces.
template <class E>
std::string write(const E& value) {
    std::string out;
    out.reserve(128);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::tuple_size_v<decltype(Desc<T>::fields)> == 0) {
                write_string(out, Desc<T>::name);
            } else {
                out += "{";
                write_string(out, Desc<T>::name);
                out += ":{";
                bool first = true;
                std::apply(
                    [&](const auto&... f) {
                        ((out += first ? "" : ",", first = false, write_string(out, f.name), out += ":",
                          write_field(out, v.*(f.member))),
                         ...);
                    },
                    Desc<T>::fields);
                out += "}}";
            }
        },
        value.value);
    return out;
}

// ---- reading ---------------------------------------------------------------------------------

// Debug-style escaping for texts echoed in messages and debug output: nothing that a terminal or
// log viewer would act on or hide gets through raw (controls, bidirectional and invisible
// formatting characters, line separators, bytes that are not UTF-8).
bool is_hidden_code_point(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || cp == 0x180E ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
           cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// The code point of the UTF-8 sequence at `i` and its length, or nothing for an invalid one.
std::optional<std::pair<std::uint32_t, std::size_t>> decode_utf8(std::string_view s, std::size_t i) {
    const auto decoded = vesk_format::utf8::decode(s, i);
    if (decoded.length == 0) return std::nullopt;
    return std::pair<std::uint32_t, std::size_t>{decoded.code_point, decoded.length};
}

std::string debug_escaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto decoded = decode_utf8(text, i);
        if (!decoded) {
            // An undecodable byte is escaped on its own and reading resumes at the next byte, so
            // one bad byte does not swallow the valid text after it.
            out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        const auto [cp, length] = *decoded;
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case 0: out += "\\0"; break;
        default:
            if (is_hidden_code_point(cp)) out += fmt::format("\\u{{{:x}}}", cp);
            else out += text.substr(i, length);
        }
        i += length;
    }
    return out;
}

std::string debug_quoted(std::string_view text) { return "\"" + debug_escaped(text) + "\""; }

struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
};

Position position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position p;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') {
            ++p.line;
            line_start = i + 1;
        }
    p.column = offset - line_start;
    return p;
}

// Where reading is in the text; the library's lexer reads through it. The value of a skipped
// member is passed over here, and the lexer is handed `:null` in place of the colon and value,
// so nothing in it can trip the library's own limits (a number beyond double range, a lone
// surrogate escape): only its well-formedness counts.
struct Cursor {
    std::string_view text;
    // The next byte of the text, once the stand-in is used up.
    std::size_t at = 0;
    // Bytes handed to the lexer before the text goes on.
    std::string_view stand_in{};
    // Text bytes passed over minus stand-in bytes handed out.
    std::ptrdiff_t shift = 0;
    bool stood_in = false;

    // Reading ends only when the pending stand_in bytes are used up and the text is exhausted.
    bool done() const { return stand_in.empty() && at == text.size(); }
    // The library counts the bytes it was handed; this is where they put it in the text.
    std::size_t text_offset(std::size_t handed) const {
        // Example: a skipped colon and value of 7 text bytes are handed over as the 5 bytes of
        // ":null", so shift grows by 2 and a lexer count of 20 maps to text offset 22.
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(handed) + shift);
    }
};

// The input iterator the nlohmann lexer reads through: each read takes the next byte of stand_in
// while any remain, otherwise the text byte at `at`.
struct CursorIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Cursor* cursor = nullptr;  // none: the end

    reference operator*() const {
        return cursor->stand_in.empty() ? cursor->text[cursor->at] : cursor->stand_in.front();
    }
    CursorIterator& operator++() {
        if (!cursor->stand_in.empty()) cursor->stand_in.remove_prefix(1);
        else ++cursor->at;
        return *this;
    }
    CursorIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    // Equality only tells ended from not ended: a null cursor and a done cursor both count as the
    // end iterator.
    bool operator==(const CursorIterator& o) const {
        return (cursor == nullptr || cursor->done()) == (o.cursor == nullptr || o.cursor->done());
    }
};

// A SAX handler that checks the document against schema<E> as events arrive and stops at the first
// mismatch. It accepts four forms: a bare name string for a unit variant, {"Name":null} for a unit
// variant, {"Name":{fields}} in any order with unknown members skipped, and {"Name":[values]} in
// field order.
template <class E>
class Reader final : public nlohmann::json_sax<json> {
public:
    // Set, together with error_offset, by the first failure; the failing handler also returns
    // false, so the parse stops there.
    std::optional<std::string> error;
    std::size_t error_offset = 0;
    Generic result;

    explicit Reader(Cursor* cursor) : cursor_(cursor) {}

    bool null() override { return scalar(Event{Kind::Null, {}}); }
    bool boolean(bool v) override { return scalar(Event{Kind::Bool, {}, v}); }
    bool number_integer(number_integer_t v) override { return scalar(Event{Kind::Integer, {}, false, 0, v}); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Event{Kind::Unsigned, {}, false, v}); }
    bool number_float(number_float_t, const string_t& raw) override { return scalar(Event{Kind::Float, raw}); }
    bool string(string_t& v) override { return scalar(Event{Kind::String, std::move(v)}); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    // The outer `{` moves from Top to Key; inside Content a `{` opens the object of fields, which
    // unit variants refuse because their content must be null.
    bool start_object(std::size_t) override {
        switch (state_) {
        case State::Top: state_ = State::Key; return true;
        case State::Content:
            if (current().field_count == 0) return fail("invalid type: map, expected unit");
            state_ = State::Fields;
            return true;
        case State::FieldValue: return wrong_field_type("map");
        case State::Elements:
            // An array that already holds every field cannot take another element; otherwise
            // field_ is set to the element's position so the message names the expected type.
            if (elements_ == current().field_count) return fail("trailing characters");
            field_ = elements_;
            return wrong_field_type("map");
        default: return fail(fmt::format("invalid type: map, expected enum {}", enum_name<E>));
        }
    }

    bool start_array(std::size_t) override {
        switch (state_) {
        case State::Content:
            if (current().field_count == 0) return fail("invalid type: sequence, expected unit");
            state_ = State::Elements;
            elements_ = 0;
            return true;
        case State::FieldValue: return wrong_field_type("sequence");
        case State::Elements:
            if (elements_ == current().field_count) return fail("trailing characters");
            field_ = elements_;
            return wrong_field_type("sequence");
        default: return fail(fmt::format("invalid type: sequence, expected enum {}", enum_name<E>));
        }
    }

    // In Key the member name selects the variant; in Fields it selects a field, and a name the
    // variant lacks is passed over without being built.
    bool key(string_t& k) override {
        switch (state_) {
        case State::Key: {
            auto index = find_variant(k);
            if (!index) return fail(unknown_variant(k));
            result.variant = *index;
            state_ = State::Content;
            return true;
        }
        case State::Fields: {
            const auto& v = current();
            for (std::size_t i = 0; i < v.field_count; ++i)
                if (v.fields[i].name == k) {
                    // seen_ is set only once a value is stored, so the second of two equal field
                    // names is refused instead of overwriting the first.
                    if (seen_[i]) return fail(fmt::format("duplicate field `{}`", k));
                    field_ = i;
                    state_ = State::FieldValue;
                    return true;
                }
            return pass_over_member();
        }
        // After means the variant's content is complete, so the outer object may not hold a second
        // member such as another variant.
        case State::After: return fail("expected `}` after the variant's content, found another member");
        default: return fail("unexpected object key");
        }
    }

    bool end_object() override {
        switch (state_) {
        case State::Key: return fail(fmt::format("empty object, expected enum {}", enum_name<E>));
        case State::Fields: {
            const auto& v = current();
            for (std::size_t i = 0; i < v.field_count; ++i)
                if (!seen_[i]) return fail(fmt::format("missing field `{}`", v.fields[i].name));
            state_ = State::After;
            return true;
        }
        // The closing brace of the outer object completes the document.
        case State::After: state_ = State::Done; return true;
        default: return fail("unexpected end of object");
        }
    }

    bool end_array() override {
        switch (state_) {
        case State::Elements: {
            const auto& v = current();
            // Too few elements fail here; too many fail on the extra element with trailing
            // characters.
            if (elements_ < v.field_count)
                return fail(fmt::format("invalid length {}, expected struct variant {}::{} with {} element{}",
                                        elements_, enum_name<E>, v.name, v.field_count, v.field_count == 1 ? "" : "s"));
            state_ = State::After;
            return true;
        }
        default: return fail("unexpected end of array");
        }
    }

    // Keeps the library's message without its exception prefix and position, then maps the
    // position the lexer counted back to an offset in the text.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." -> "syntax error ..."
        std::string_view what = ex.what();
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
        if (what.starts_with("parse error")) {
            if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
        }
        error = std::string(what);
        // The library quotes what it last read, which may hold a stand-in rather than the text.
        if (cursor_->stood_in) error = without_last_read(*error);
        error_offset = cursor_->text_offset(position);
        return false;
    }

private:
    // Top: before any value. Key: awaiting the variant name. Content: awaiting the variant's
    // content. Fields/FieldValue: inside the object of fields. Skipped: awaiting the null handed
    // over for a passed-over member. Elements: inside the array form. After: awaiting the outer
    // `}`.
    enum class State : std::uint8_t { Top, Key, Content, Fields, FieldValue, Skipped, Elements, After, Done };
    enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String };
    struct Event {
        Kind kind;
        std::string text;  // string value, or the raw float token
        bool boolean = false;
        std::uint64_t unsigned_value = 0;
        std::int64_t integer = 0;
    };

    const VariantSchema& current() const { return schema<E>[result.variant]; }

    std::optional<std::size_t> find_variant(std::string_view name) const {
        for (std::size_t i = 0; i < schema<E>.size(); ++i)
            if (schema<E>[i].name == name) return i;
        return std::nullopt;
    }

    // The unknown name goes through debug_escaped, so control or invisible characters in it never
    // reach the message raw; the expected names follow schema order.
    static std::string unknown_variant(std::string_view name) {
        std::string names;
        for (const auto& v : schema<E>) {
            if (!names.empty()) names += ", ";
            names += fmt::format("`{}`", v.name);
        }
        return fmt::format("unknown variant `{}`, expected {}", debug_escaped(name), names);
    }

    static std::string unexpected(const Event& e) {
        switch (e.kind) {
        case Kind::Null: return "null";
        case Kind::Bool: return fmt::format("boolean `{}`", e.boolean);
        case Kind::Integer: return fmt::format("integer `{}`", e.integer);
        case Kind::Unsigned: return fmt::format("integer `{}`", e.unsigned_value);
        case Kind::Float: return fmt::format("floating point `{}`", e.text);
        case Kind::String: return fmt::format("string {}", debug_quoted(e.text));
        }
        return "value";
    }

    // "... invalid literal; last read: '\"x\":null}'; expected '}'" -> "... invalid literal; expected '}'"
    static std::string without_last_read(std::string message) {
        static constexpr std::string_view kLastRead = "; last read: '";
        const auto from = message.find(kLastRead);
        if (from == std::string::npos) return message;
        const auto expected = message.rfind("'; expected ");
        const auto to =
            expected != std::string::npos && expected >= from + kLastRead.size() ? expected + 1 : message.size();
        message.erase(from, to - from);
        return message;
    }

    // Reports at cursor_->at, the next unread text byte, which position_at shows as the 1-based
    // column of the last byte read.
    bool fail(std::string message) { return fail_at(std::move(message), cursor_->at); }
    bool fail_at(std::string message, std::size_t offset) {
        error = std::move(message);
        error_offset = offset;
        return false;
    }

    // An unknown member: the lexer stands right after its name. Its colon and value are passed
    // over here and stand in as `:null`. Without a colon the library reports the fault itself.
    bool pass_over_member() {
        Cursor& c = *cursor_;
        const auto colon = c.text.find_first_not_of(" \t\n\r", c.at);
        // Whitespace before the colon is skipped here as the lexer would; a missing colon is left
        // for the lexer to report.
        if (colon == std::string_view::npos || c.text[colon] != ':') return true;
        const auto end = json_skip_value(c.text, colon + 1);
        if (!end) {
            const std::size_t offset = std::min(end.error().offset + 1, c.text.size());
            return fail_at(fmt::format("syntax error in a skipped member - {}", end.error().message), offset);
        }
        static constexpr std::string_view kStandIn = ":null";
        // Differences add up across skipped members: skipped parts of 7 and 9 bytes, colon
        // included, give a shift of 2 + 4 = 6.
        c.shift += static_cast<std::ptrdiff_t>(*end - c.at) - static_cast<std::ptrdiff_t>(kStandIn.size());
        c.at = *end;
        c.stand_in = kStandIn;
        c.stood_in = true;
        state_ = State::Skipped;
        return true;
    }

    static std::string_view expectation(FieldType type) {
        switch (type) {
        case FieldType::Text: return "a string";
        case FieldType::Bool: return "a boolean";
        case FieldType::U64: return "u64";
        }
        return "a value";
    }

    bool wrong_field_type(std::string_view what) {
        return fail(fmt::format("invalid type: {}, expected {}", what, expectation(current().fields[field_].type)));
    }

    // One field value, from the object of fields or the array of values.
    bool field_value(Event& e) {
        // Accepts only the exact matching kind: a string for Text, a boolean for Bool, and a
        // non-negative integer for U64; e.g. "5" for a u64 field fails as an invalid type.
        const FieldType type = current().fields[field_].type;
        FieldValue& slot = result.values[field_];
        if (type == FieldType::Text && e.kind == Kind::String) {
            if (e.text.find('\0') != std::string::npos) return fail("text fields must not contain NUL");
            slot = std::move(e.text);
        } else if (type == FieldType::Bool && e.kind == Kind::Bool) {
            slot = e.boolean;
        } else if (type == FieldType::U64 && e.kind == Kind::Unsigned) {
            slot = e.unsigned_value;
        } else if (type == FieldType::U64 && e.kind == Kind::Integer) {
            // Only negative integers arrive here; "-0" arrives as zero.
            return fail(e.integer == 0 ? std::string("invalid value: integer `-0`, expected u64")
                                       : fmt::format("invalid value: integer `{}`, expected u64", e.integer));
        } else {
            return fail(fmt::format("invalid type: {}, expected {}", unexpected(e), expectation(type)));
        }
        seen_[field_] = true;
        return true;
    }

    bool scalar(Event e) {
        switch (state_) {
        case State::Top: {
            if (e.kind != Kind::String)
                return fail(fmt::format("invalid type: {}, expected enum {}", unexpected(e), enum_name<E>));
            auto index = find_variant(e.text);
            if (!index) return fail(unknown_variant(e.text));
            result.variant = *index;
            // A bare string names only unit variants; e.g. "StageFile" fails because StageFile has
            // a path field.
            if (current().field_count != 0) return fail("invalid type: unit variant, expected struct variant");
            state_ = State::Done;
            return true;
        }
        case State::Content:
            if (current().field_count == 0) {
                // A unit variant's content must be null: {"StageAll":null} is accepted,
                // {"StageAll":0} is not.
                if (e.kind != Kind::Null) return fail(fmt::format("invalid type: {}, expected unit", unexpected(e)));
                state_ = State::After;
                return true;
            }
            return fail(fmt::format("invalid type: {}, expected struct variant {}::{}", unexpected(e), enum_name<E>,
                                    current().name));
        case State::FieldValue:
            if (!field_value(e)) return false;
            state_ = State::Fields;
            return true;
        case State::Skipped: state_ = State::Fields; return true;  // the stand-in null
        case State::Elements:
            if (elements_ == current().field_count) return fail("trailing characters");
            // elements_ advances before the value is checked, so field_ is the position being
            // filled; the final count is compared with field_count in end_array.
            field_ = elements_++;
            return field_value(e);
        default: return fail("unexpected value");
        }
    }

    Cursor* cursor_;
    State state_ = State::Top;
    std::size_t field_ = 0;
    std::size_t elements_ = 0;
    std::array<bool, kMaxFields> seen_{};
};

// Every failure, parse errors included, comes back as one message ending with "at line L column
// C".
template <class E>
std::expected<E, std::string> read(std::string_view text) {
    auto refuse = [&](std::string message, std::size_t offset) {
        const auto p = position_at(text, offset);
        return std::unexpected(fmt::format("{} at line {} column {}", message, p.line, p.column));
    };
    if (text.starts_with("\xEF\xBB\xBF")) return refuse("unexpected byte order mark", 1);
    if (auto nul = text.find('\0'); nul != std::string_view::npos) return refuse("unexpected NUL byte", nul + 1);

    Cursor cursor{text};
    Reader<E> reader(&cursor);
    // With strict off, the parse ends after the first complete value and leaves the rest of the
    // text to the whitespace check below.
    const bool ok = json::sax_parse(CursorIterator{&cursor}, CursorIterator{}, &reader,
                                    nlohmann::detail::input_format_t::json, false);
    if (!ok || reader.error) return refuse(reader.error.value_or("invalid JSON"), reader.error_offset);

    // Only whitespace may follow the value.
    const auto rest = text.find_first_not_of(" \t\n\r", cursor.at);
    if (rest != std::string_view::npos) return refuse("trailing characters", rest + 1);
    return build_enum<E>(reader.result, std::make_index_sequence<std::variant_size_v<typename E::Variant>>{});
}

}  // namespace

std::string operation_to_json(const TarvelOperation& operation) { return write(operation); }
std::string serialize_action(const TarvelAction& action) { return write(action); }

std::expected<TarvelOperation, std::string> operation_from_json(std::string_view text) {
    return read<TarvelOperation>(text);
}
std::expected<TarvelAction, std::string> action_from_json(std::string_view text) { return read<TarvelAction>(text); }

// Renders an action as Name { field: value }, with text values debug-quoted and others formatted
// by fmt.
std::string fmt_action_debug(const TarvelAction& action) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The single-name binding needs exactly one field, so every TarvelAction alternative
            // must have one or this does not compile.
            const auto& [field] = Desc<T>::fields;
            const auto& value = v.*(field.member);
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                return fmt::format("{} {{ {}: {} }}", Desc<T>::name, field.name, debug_quoted(value));
            else return fmt::format("{} {{ {}: {} }}", Desc<T>::name, field.name, value);
        },
        action.value);
}

}  // namespace tarvel
