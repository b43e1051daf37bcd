#include "git/printable_text.hpp"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(PrintableText, ReplacesWhatCouldRedrawOrReorderTheLine) {
    struct Case {
        std::string_view raw;
        std::string_view shown;
    };
    for (auto [raw, shown] : {
             Case{"plain text", "plain text"},
             {"red \x1b[31mX\x07", "red ?[31mX?"},
             {"a\xe2\x80\xae" "cba", "a?cba"},              // right-to-left override
             {"x\xe2\x81\xa6y\xe2\x80\x8f", "x?y?"},         // isolate, right-to-left mark
             {"bad \xff\xfe bytes", "bad ?? bytes"},
             {"c1 \xc2\x9b", "c1 ?"},
             {"two\r\nlines\tand tab", "two lines and tab"},
             {"überall ✓", "überall ✓"},
         })
        EXPECT_EQ(printable_text(raw), shown) << raw;
}

TEST(PrintableText, BoundsTheLengthAndKeepsLinesWhenAsked) {
    const std::string long_text(5000, 'x');
    EXPECT_EQ(printable_text(long_text, {.max_code_points = 10}), "xxxxxxxxxx…");
    EXPECT_EQ(printable_text("äää", {.max_code_points = 3}), "äää");
    EXPECT_EQ(printable_text("one\ntwo\r\n", {.keep_newlines = true}), "one\ntwo\n");
}

}  // namespace
}  // namespace tarvel
