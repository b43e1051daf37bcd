// The text helpers every layer shares: the two trims and environment values.
#include "git/text.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(Trim, UnicodeForTypedTextAsciiForGitsOwn) {
    struct Case {
        std::string_view text, unicode, ascii;
    };
    const Case cases[] = {
        {"", "", ""},
        {" \t\r\n\f\v", "", ""},
        {"\u00a0", "", "\u00a0"},
        {"\u3000 x\u00e9 \u2029", "x\u00e9", "\u3000 x\u00e9 \u2029"},
        {" topic\u00a0\n", "topic", "topic\u00a0"},
        {"a \u00a0 b", "a \u00a0 b", "a \u00a0 b"},
        {"\xff ", "\xff", "\xff"},        // an invalid byte is kept, not taken for a space
        {"\xc2 ", "\xc2", "\xc2"},        // nor the first byte of a cut sequence
        {"\u200b", "\u200b", "\u200b"},   // a zero-width space is not white space
    };
    for (const auto [text, unicode, ascii] : cases) {
        EXPECT_EQ(trim_unicode_space(text), unicode) << text;
        EXPECT_EQ(trim_ascii_space(text), ascii) << text;
    }
}

TEST(EnvironmentText, OnlySetValidUtf8) {
    constexpr const char* name = "TARVEL_TEXT_TEST_VALUE";
    struct Case {
        const char* value;
        std::optional<std::string> text;
    };
    const Case cases[] = {{nullptr, std::nullopt}, {"", ""}, {"r\u00e9po", "r\u00e9po"}, {"\xff\xfe", std::nullopt}};
    for (const auto& [value, text] : cases) {
        testing::ScopedEnv env(name, value);
        EXPECT_EQ(environment_text(name), text) << (value ? value : "(unset)");
    }
}

}  // namespace
}  // namespace tarvel
