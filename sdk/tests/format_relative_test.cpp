#include "vesk_format/relative.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

TEST(FormatRelative, Boundaries) {
    struct Case {
        std::int64_t age;
        std::string_view text;
    };
    constexpr std::int64_t day = 86400;
    for (auto [age, text] : {Case{std::numeric_limits<std::int64_t>::min(), "just now"},
                             {-5, "just now"},
                             {0, "just now"},
                             {59, "just now"},
                             {60, "1 min ago"},
                             {3599, "59 min ago"},
                             {3600, "1 hr ago"},
                             {7200, "2 hr ago"},
                             {day - 1, "23 hr ago"},
                             {day, "1 day ago"},
                             {2 * day, "2 days ago"},
                             {7 * day, "1 week ago"},
                             {29 * day, "4 weeks ago"},
                             {30 * day, "1 month ago"},
                             {364 * day, "12 months ago"},
                             {365 * day, "1 year ago"},
                             {std::numeric_limits<std::int64_t>::max(), "292471208677 years ago"}})
        EXPECT_EQ(vesk_format::relative(age), text) << age;
}

}  // namespace
