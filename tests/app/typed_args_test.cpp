#include "app/typed_args.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;
using Op = TarvelOperation;
using Act = TarvelAction;

namespace {

const std::string kAllOperations =
    "`ShowChanges`, `ShowHistory`, `ShowBranches`, `OpenChange`, `OpenCommit`, `StageAll`, `UnstageAll`, "
    "`StageFile`, `UnstageFile`, `DiscardFile`, `Commit`, `CreateBranch`, `CheckoutBranch`, `DeleteBranch`, "
    "`SaveStash`, `ApplyStash`, `Fetch`, `Pull`, `Push`";
const std::string kAllActions = "`SetDiffLayout`, `SetShowWhitespace`, `SetSyntaxHighlight`, `SetWrapLines`";

struct Writing {
    TarvelOperation operation;
    std::string_view json;
};

struct ActionWriting {
    TarvelAction action;
    std::string_view json;
    std::string_view debug;
};

// One reading: the input and either the value it reads as or the whole refusal text.
struct Reading {
    std::string input;
    std::optional<TarvelOperation> value;
    std::string error;
};

Reading ok(std::string input, TarvelOperation value) { return {std::move(input), std::move(value), {}}; }
Reading refused(std::string input, std::string error) { return {std::move(input), std::nullopt, std::move(error)}; }

void expect_readings(const std::vector<Reading>& readings) {
    for (const auto& r : readings) {
        const auto got = operation_from_json(r.input);
        if (r.value) {
            ASSERT_TRUE(got) << r.input << " -> " << got.error();
            EXPECT_EQ(*got, *r.value) << r.input;
        } else {
            ASSERT_FALSE(got) << r.input << " -> " << operation_to_json(*got);
            EXPECT_EQ(got.error(), r.error) << r.input;
        }
    }
}

}  // namespace

TEST(TypedArgs, WritesEveryVariantExactly) {
    const std::vector<Writing> writings = {
        {Op::ShowChanges{}, R"("ShowChanges")"},
        {Op::ShowHistory{}, R"("ShowHistory")"},
        {Op::ShowBranches{}, R"("ShowBranches")"},
        {Op::OpenChange{"unstaged", "src/app"}, R"({"OpenChange":{"area":"unstaged","path":"src/app"}})"},
        {Op::OpenCommit{"0123abcd"}, R"({"OpenCommit":{"id":"0123abcd"}})"},
        {Op::StageAll{}, R"("StageAll")"},
        {Op::UnstageAll{}, R"("UnstageAll")"},
        {Op::StageFile{"a \"b\"\\c"}, R"({"StageFile":{"path":"a \"b\"\\c"}})"},
        {Op::UnstageFile{"ü/ß.txt"}, R"({"UnstageFile":{"path":"ü/ß.txt"}})"},
        {Op::DiscardFile{"line\nbreak\ttab"}, R"({"DiscardFile":{"path":"line\nbreak\ttab"}})"},
        {Op::Commit{"Fix the build"}, R"({"Commit":{"message":"Fix the build"}})"},
        {Op::CreateBranch{"feature/x"}, R"({"CreateBranch":{"name":"feature/x"}})"},
        {Op::CheckoutBranch{"main"}, R"({"CheckoutBranch":{"name":"main"}})"},
        {Op::DeleteBranch{"old"}, R"({"DeleteBranch":{"name":"old"}})"},
        {Op::SaveStash{""}, R"({"SaveStash":{"message":""}})"},
        {Op::ApplyStash{2}, R"({"ApplyStash":{"index":2}})"},
        {Op::Fetch{"origin"}, R"({"Fetch":{"remote":"origin"}})"},
        {Op::Pull{"origin"}, R"({"Pull":{"remote":"origin"}})"},
        {Op::Push{""}, R"({"Push":{"remote":""}})"},
    };
    ASSERT_EQ(writings.size(), std::variant_size_v<Op::Variant>);
    for (std::size_t i = 0; i < writings.size(); ++i) {
        const auto& [operation, json] = writings[i];
        EXPECT_EQ(operation.value.index(), i) << "table order";
        EXPECT_EQ(operation_to_json(operation), json);
        EXPECT_EQ(operation_from_json(json), operation) << json;
    }
    EXPECT_EQ(operation_to_json(Op::ApplyStash{UINT64_MAX}), R"({"ApplyStash":{"index":18446744073709551615}})");
    // Invalid UTF-8 cannot be written as JSON text; it is replaced, never a failure.
    EXPECT_EQ(operation_to_json(Op::StageFile{"a\xff"}), "{\"StageFile\":{\"path\":\"a\xEF\xBF\xBD\"}}");

    const std::vector<ActionWriting> actions = {
        {Act::SetDiffLayout{"split"}, R"({"SetDiffLayout":{"layout":"split"}})",
         R"(SetDiffLayout { layout: "split" })"},
        {Act::SetShowWhitespace{true}, R"({"SetShowWhitespace":{"on":true}})", "SetShowWhitespace { on: true }"},
        {Act::SetSyntaxHighlight{false}, R"({"SetSyntaxHighlight":{"on":false}})", "SetSyntaxHighlight { on: false }"},
        {Act::SetWrapLines{false}, R"({"SetWrapLines":{"on":false}})", "SetWrapLines { on: false }"},
    };
    ASSERT_EQ(actions.size(), std::variant_size_v<Act::Variant>);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& [action, json, debug] = actions[i];
        EXPECT_EQ(action.value.index(), i);
        EXPECT_EQ(serialize_action(action), json);
        EXPECT_EQ(action_from_json(json), action) << json;
        EXPECT_EQ(fmt_action_debug(action), debug);
    }
    EXPECT_EQ(fmt_action_debug(Act::SetDiffLayout{"a\"b\\\n"}), R"(SetDiffLayout { layout: "a\"b\\\n" })");
}

TEST(TypedArgs, ReadsAndRefusesOperations) {
    const std::vector<Reading> readings = {
        // A variant without fields: a bare string, or an object holding null.
        ok(R"("StageAll")", Op::StageAll{}),
        ok(R"({"StageAll":null})", Op::StageAll{}),
        ok(" \n\t{ \"ShowHistory\" : null } \r\n", Op::ShowHistory{}),
        refused(R"({"StageAll":{}})", "invalid type: map, expected unit at line 1 column 13"),
        refused(R"({"StageAll":[]})", "invalid type: sequence, expected unit at line 1 column 13"),
        refused(R"({"StageAll":5})", "invalid type: integer `5`, expected unit at line 1 column 14"),
        // A variant with fields named by a bare string.
        refused(R"("OpenChange")", "invalid type: unit variant, expected struct variant at line 1 column 12"),
        // Fields as an object in any order, or as an array in declaration order.
        ok(R"({"OpenChange":{"path":"src/app","area":"unstaged"}})", Op::OpenChange{"unstaged", "src/app"}),
        ok(R"({"StageFile":["src/app"]})", Op::StageFile{"src/app"}),
        ok(R"({"OpenChange":["staged","a b"]})", Op::OpenChange{"staged", "a b"}),
        ok(R"({"StageFile":{"path":"\u00fc\n\"q\""}})", Op::StageFile{"ü\n\"q\""}),
        refused(R"({"StageFile":"a"})",
                "invalid type: string \"a\", expected struct variant TarvelOperation::StageFile at line 1 column 16"),
        refused(R"({"StageFile":null})",
                "invalid type: null, expected struct variant TarvelOperation::StageFile at line 1 column 17"),
        // Unknown members are skipped however deeply they nest.
        ok(R"({"StageFile":{"x":[{"a":[1,{"b":null}]},"s"],"path":"p","y":{}}})", Op::StageFile{"p"}),
        ok(R"({"StageFile":{"path":"p","unknown":"\u0000"}})", Op::StageFile{"p"}),
        refused(R"({"OpenChange":{"path":"a","path":"b","area":"c"}})", "duplicate field `path` at line 1 column 32"),
        refused(R"({"OpenChange":{}})", "missing field `area` at line 1 column 16"),
        refused(R"({"OpenChange":{"path":"p"}})", "missing field `area` at line 1 column 26"),
        refused(R"({"OpenChange":{"area":"x"}})", "missing field `path` at line 1 column 26"),
        // Arrays: too few values, too many values.
        refused(R"({"OpenChange":["a"]})",
                "invalid length 1, expected struct variant TarvelOperation::OpenChange with 2 elements at line 1 "
                "column 19"),
        refused(
            R"({"StageFile":[]})",
            "invalid length 0, expected struct variant TarvelOperation::StageFile with 1 element at line 1 column 15"),
        refused(R"({"StageFile":["a","b"]})", "trailing characters at line 1 column 21"),
        refused(R"({"StageFile":["a",[]]})", "trailing characters at line 1 column 19"),
        // Field types.
        ok(R"({"ApplyStash":{"index":0}})", Op::ApplyStash{0}),
        ok(R"({"ApplyStash":[18446744073709551615]})", Op::ApplyStash{UINT64_MAX}),
        refused(R"({"ApplyStash":{"index":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 26"),
        refused(R"({"ApplyStash":{"index":-0}})", "invalid value: integer `-0`, expected u64 at line 1 column 26"),
        refused(R"({"ApplyStash":{"index":1.5}})",
                "invalid type: floating point `1.5`, expected u64 at line 1 column 27"),
        refused(R"({"ApplyStash":{"index":1e2}})",
                "invalid type: floating point `1e2`, expected u64 at line 1 column 27"),
        refused(R"({"ApplyStash":{"index":"1"}})", "invalid type: string \"1\", expected u64 at line 1 column 26"),
        refused(R"({"ApplyStash":{"index":18446744073709551616}})",
                "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 44"),
        refused(R"({"ApplyStash":{"index":true}})", "invalid type: boolean `true`, expected u64 at line 1 column 27"),
        refused("\n{\"Fetch\" :\n {\"remote\":5}}", "invalid type: integer `5`, expected a string at line 3 column 13"),
        refused(R"({"StageFile":{"path":[]}})", "invalid type: sequence, expected a string at line 1 column 22"),
        refused(R"({"StageFile":[{}]})", "invalid type: map, expected a string at line 1 column 15"),
        refused(R"({"StageFile":{"path":"a\u0000b"}})", "text fields must not contain NUL at line 1 column 31"),
        // Case matters; unknown names list every variant.
        refused(R"("Stageall")", "unknown variant `Stageall`, expected " + kAllOperations + " at line 1 column 10"),
        refused(R"({"stageAll":null})",
                "unknown variant `stageAll`, expected " + kAllOperations + " at line 1 column 11"),
        // The shape of the whole text.
        refused("",
                "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
                "column 0"),
        refused("5", "invalid type: integer `5`, expected enum TarvelOperation at line 1 column 1"),
        refused(R"(["StageAll"])", "invalid type: sequence, expected enum TarvelOperation at line 1 column 1"),
        refused("{}", "empty object, expected enum TarvelOperation at line 1 column 2"),
        refused("{1:2}",
                "syntax error while parsing object key - unexpected number literal; expected string literal at line 1 "
                "column 2"),
        refused(
            R"({"StageAll" null})",
            "syntax error while parsing object separator - unexpected null literal; expected ':' at line 1 column 16"),
        refused(R"({"StageAll":null,"ShowHistory":null})",
                "expected `}` after the variant's content, found another member at line 1 column 30"),
        refused(
            R"({"StageAll":nul})",
            "syntax error while parsing value - invalid literal; last read: '\"StageAll\":nul}' at line 1 column 16"),
        refused(R"("StageAll" x)", "trailing characters at line 1 column 12"),
        refused(R"({"StageAll":null}})", "trailing characters at line 1 column 18"),
        refused("\xEF\xBB\xBF\"StageAll\"", "unexpected byte order mark at line 1 column 1"),
        refused(std::string("\"StageAll\"\0junk", 15), "unexpected NUL byte at line 1 column 11"),
        refused(std::string("{\"StageFile\":{\"path\":\"a\0\"}}", 26), "unexpected NUL byte at line 1 column 24"),
    };
    expect_readings(readings);
}

TEST(TypedArgs, ReadsAndRefusesActions) {
    struct Case {
        std::string_view input;
        std::optional<TarvelAction> value;
        std::string error;
    };
    const Case cases[] = {
        {R"({"SetWrapLines":{"on":true}})", Act::SetWrapLines{true}, ""},
        {R"({"SetShowWhitespace":[false]})", Act::SetShowWhitespace{false}, ""},
        {R"({"SetDiffLayout":{"layout":"Split"}})", Act::SetDiffLayout{"Split"}, ""},
        {R"("SetWrapLines")", std::nullopt, "invalid type: unit variant, expected struct variant at line 1 column 14"},
        {R"({"SetDiffLayout":null})", std::nullopt,
         "invalid type: null, expected struct variant TarvelAction::SetDiffLayout at line 1 column 21"},
        {R"({"SetWrapLines":{"on":"true"}})", std::nullopt,
         "invalid type: string \"true\", expected a boolean at line 1 column 28"},
        {R"({"SetSyntaxHighlight":[]})", std::nullopt,
         "invalid length 0, expected struct variant TarvelAction::SetSyntaxHighlight with 1 element at line 1 column "
         "24"},
        {R"({"StageAll":null})", std::nullopt,
         "unknown variant `StageAll`, expected " + kAllActions + " at line 1 column 11"},
    };
    // Every action has a field, so a bare name is always refused.
    for (std::string_view name : {"SetDiffLayout", "SetShowWhitespace", "SetSyntaxHighlight", "SetWrapLines"}) {
        const std::string input = fmt::format(R"( "{}" )", name);
        const auto got = action_from_json(input);
        ASSERT_FALSE(got) << input;
        EXPECT_EQ(got.error(), fmt::format("invalid type: unit variant, expected struct variant at line 1 column {}",
                                           name.size() + 3));
    }
    for (const auto& c : cases) {
        const auto got = action_from_json(c.input);
        if (c.value) {
            ASSERT_TRUE(got) << c.input << " -> " << got.error();
            EXPECT_EQ(*got, *c.value);
        } else {
            ASSERT_FALSE(got) << c.input;
            EXPECT_EQ(got.error(), c.error) << c.input;
        }
    }
}

// A skipped member is passed over with a counter, so nesting far beyond any recursion limit
// neither overflows the stack nor counts against the form's own depth.
TEST(TypedArgs, SkipsDeeplyNestedMembers) {
    constexpr std::size_t depth = 200000;
    std::string input = R"({"StageFile":{"deep":)";
    for (std::size_t i = 0; i < depth; ++i) input += i % 2 ? "{\"k\":" : "[";
    input += "null";
    for (std::size_t i = depth; i-- > 0;) input += i % 2 ? "}" : "]";
    input += R"(,"path":"p"}})";
    const auto got = operation_from_json(input);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, Op{Op::StageFile{"p"}});
}

// Whatever a skipped member holds counts only for being well-formed JSON: numbers beyond double
// range and lone surrogate escapes are passed over; malformed JSON is refused where it is.
TEST(TypedArgs, SkipsEveryWellFormedMemberAndRefusesMalformedOnes) {
    const Op stage_p = Op::StageFile{"p"};
    const std::vector<Reading> readings = {
        ok(R"({"StageFile":{"big":1e400,"path":"p"}})", stage_p),
        ok(R"({"StageFile":{"path":"p","big":-1E+400}})", stage_p),
        ok(R"({"StageFile":{"big":1)" + std::string(400, '0') + R"(,"path":"p"}})", stage_p),
        ok(R"({"StageFile":{"s":"\ud800","path":"p"}})", stage_p),
        ok(R"({"StageFile":{"s":["\udc00x","\ud800\u0041"],"path":"p"}})", stage_p),
        ok(R"({"StageFile":{"s":{"\udbff":[1e999,{"":-0.5e-7}]},"path":"p"}})", stage_p),
        ok("{\"StageFile\":{\"s\" :\n [ ] , \"path\":\"p\" , \"t\": { } }}", stage_p),
        // Positions after a skipped member still count in the text as given.
        refused(R"({"StageFile":{"big":1e400,"path":5}})",
                "invalid type: integer `5`, expected a string at line 1 column 35"),
        refused("{\"StageFile\":{\"big\":[1e400,\n\"\\ud800\"],\n\"path\":5}}",
                "invalid type: integer `5`, expected a string at line 3 column 9"),
        refused(R"({"StageFile":{"big":"\ud800","path":"p"},"x":1})",
                "expected `}` after the variant's content, found another member at line 1 column 44"),
        // Malformed skipped values.
        refused(R"({"StageFile":{"x":[1,],"path":"p"}})",
                "syntax error in a skipped member - unexpected character at line 1 column 22"),
        refused(R"({"StageFile":{"x":"\x","path":"p"}})",
                "syntax error in a skipped member - invalid escape at line 1 column 21"),
        refused(R"({"StageFile":{"x":"\u12G4"}})",
                "syntax error in a skipped member - invalid \\u escape at line 1 column 24"),
        refused(R"({"StageFile":{"x":tru}})", "syntax error in a skipped member - invalid literal at line 1 column 19"),
        refused("{\"StageFile\":{\"x\":\"a\x01"
                "b\"}}",
                "syntax error in a skipped member - control character in a string at line 1 column 21"),
        refused("{\"StageFile\":{\"x\":\"\xff\"}}",
                "syntax error in a skipped member - ill-formed UTF-8 in a string at line 1 column 19"),
        refused(R"({"StageFile":{"x":[1 2]}})",
                "syntax error in a skipped member - expected ',' or ']' at line 1 column 22"),
        refused(R"({"StageFile":{"x":{"a" 1}}})",
                "syntax error in a skipped member - expected ':' after a member name at line 1 column 24"),
        refused(R"({"StageFile":{"x":{1:2}}})",
                "syntax error in a skipped member - expected a member name at line 1 column 20"),
        refused(R"({"StageFile":{"x":-})", "syntax error in a skipped member - invalid number at line 1 column 20"),
        refused(R"({"StageFile":{"x":[)",
                "syntax error in a skipped member - unexpected end of input at line 1 column 19"),
        // What follows a skipped value, and a missing colon, are the library's to refuse.
        refused(R"({"StageFile":{"x":01,"path":"p"}})",
                "syntax error while parsing object - unexpected number literal; expected '}' at line 1 column 20"),
        // The library's messages never quote the stand-in for a skipped value as if it were read.
        refused(R"({"StageFile":{"x":1;}})",
                "syntax error while parsing object - invalid literal; expected '}' at line 1 column 20"),
        refused(R"({"StageFile":{"x" 1}})",
                "syntax error while parsing object separator - unexpected number literal; expected ':' at line 1 "
                "column 19"),
        // Fields themselves are still read by the library's rules.
        refused(R"({"ApplyStash":[1e400]})", "number overflow parsing '1e400' at line 1 column 20"),
        refused(R"({"StageFile":{"path":"\ud800"}})",
                "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                "U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 29"),
    };
    expect_readings(readings);
}

// Texts echoed into refusals and debug output never carry controls, invisible or bidirectional
// formatting characters or bytes that are not UTF-8 as they are.
TEST(TypedArgs, EscapesWhatItEchoes) {
    struct Case {
        std::string input;
        std::string shown;
    };
    const Case names[] = {
        {R"({"Stage\u0000All":null})", "Stage\\0All"},
        {R"("\u001b[2J")", "\\u{1b}[2J"},
        {R"({"A\u202eB\u2028":null})", "A\\u{202e}B\\u{2028}"},
        {R"("\u0085\u200b\ufeff")", "\\u{85}\\u{200b}\\u{feff}"},
        {R"("St\"äge\\")", "St\\\"äge\\\\"},
    };
    for (const auto& c : names) {
        const auto got = operation_from_json(c.input);
        ASSERT_FALSE(got) << c.input;
        EXPECT_TRUE(got.error().starts_with("unknown variant `" + c.shown + "`, expected `ShowChanges`"))
            << got.error();
    }
    EXPECT_EQ(fmt_action_debug(Act::SetDiffLayout{"\x1b[31m\u0085\u202e\xff ü\t"}),
              R"(SetDiffLayout { layout: "\u{1b}[31m\u{85}\u{202e}\x{ff} ü\t" })");
}
