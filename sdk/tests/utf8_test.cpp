#include "vesk_format/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vesk_format::utf8 {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, DecodeAcceptsScalarValuesAndRefusesEverythingElse) {
    struct Case {
        std::string_view bytes;
        char32_t code_point;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\0"sv, 0, 1},
        {"\xC3\xA9", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\x80", 0, 0},  // overlong NUL
        {"\xE0\x80\xAF", 0, 0},  // overlong "/"
        {"\xED\xA0\x80", 0, 0},  // surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
        {"\xE2\x82", 0, 0},  // truncated
        {"\x80", 0, 0},  // lone continuation
        {"\xC3\x41", 0, 0},  // continuation missing
        {"\xFF", 0, 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes, 0);
        EXPECT_EQ(d.length, c.length) << testing::PrintToString(std::string(c.bytes));
        if (c.length != 0) EXPECT_EQ(d.code_point, c.code_point);
    }
}

TEST(Utf8, LossyReplacesEachByteThatStartsNoSequence) {
    struct Case {
        std::string_view bytes;
        std::string_view repaired;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lossy(c.bytes), c.repaired);
        EXPECT_EQ(is_valid(c.bytes), c.bytes == c.repaired);
        EXPECT_TRUE(is_valid(lossy(c.bytes)));
    }
}

TEST(Utf8, AppendEncodesWhatDecodeReads) {
    for (char32_t cp : {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
        std::string out;
        append(out, cp);
        const Decoded d = decode(out, 0);
        EXPECT_EQ(d.code_point, cp);
        EXPECT_EQ(d.length, out.size());
    }
}

}  // namespace
}  // namespace vesk_format::utf8
