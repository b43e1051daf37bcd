/*
 * Tests for reading WWW-Authenticate values. split_challenges cuts one header value at commas
 * outside quoted strings, and is_basic_challenge judges one resulting piece.
 * offers_basic_challenge applies both across every value of the header.
 */
#include "transport/http/http_challenge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvel;

namespace {

// A backslash inside quotes escapes the next character, so \", does not end the quote. An
// unterminated quote drops the piece holding it and all that follows. An empty value still yields
// one empty piece, and "," yields two.
TEST(HttpChallenge, SplitAtCommasOutsideQuotes) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        std::string value;
        Pieces pieces;
    };
    for (const auto& c : std::vector<Case>{
             {"Basic realm=\"git test\", charset=\"UTF-8\"", Pieces{"Basic realm=\"git test\"", " charset=\"UTF-8\""}},
             {"Bearer realm=\"x\", Basic realm=\"a, b\"", Pieces{"Bearer realm=\"x\"", " Basic realm=\"a, b\""}},
             {"Basic realm=\"a\\\", b\"", Pieces{"Basic realm=\"a\\\", b\""}},
             {"Basic realm=\"open, x", Pieces{}},
             {"Bearer, Basic realm=\"open", Pieces{"Bearer"}},
             {"", Pieces{""}},
             {",", Pieces{"", ""}},
         })
        EXPECT_EQ(split_challenges(c.value), c.pieces) << c.value;
}

// The scheme matches in any letter case after leading blanks and must be followed by the end or
// whitespace. An = right after the word, even past spaces, makes it false. A space inside a later
// parameter, as in "realm =x", is accepted.
TEST(HttpChallenge, BasicChallenges) {
    struct Case {
        std::string piece;
        bool basic;
    };
    for (const auto& c : std::vector<Case>{
             {"Basic", true},
             {"basic realm=\"x\"", true},
             {"  BASIC  realm=x", true},
             {"Basic\trealm=x", true},
             {"basic=x", false},
             {"Basic =x", false},
             {"Basic realm =x", true},
             {"Bearer realm=\"x\"", false},
             {"Basicx", false},
             {"", false},
             {"Negotiate", false},
         })
        EXPECT_EQ(is_basic_challenge(c.piece), c.basic) << c.piece;
}

// True when any piece of any value is a Basic challenge. Basic inside a quoted realm does not
// count. A value with bytes outside visible ASCII is skipped whole, while later values are still
// read.
TEST(HttpChallenge, OffersBasicAcrossHeaderValues) {
    using Values = std::vector<std::string>;
    struct Case {
        Values values;
        bool offered;
    };
    for (const auto& c : std::vector<Case>{
             {{"Bearer realm=\"x\", Basic realm=\"a, b\""}, true},
             {{"Bearer realm=\"x\"", "Basic realm=\"y\""}, true},
             {{"Bearer realm=\"x\"", "basic=x"}, false},
             {{"Bearer realm=\"Basic, x\""}, false},
             {{"Basic realm=\"caf\xc3\xa9\""}, false},  // not visible ASCII: the value is passed over
             {{"Basic realm=\"caf\xc3\xa9\"", "Basic realm=\"plain\""}, true},
             {{"Basic realm=\"unterminated"}, false},
             {{}, false},
         })
        EXPECT_EQ(offers_basic_challenge(c.values), c.offered) << (c.values.empty() ? "" : c.values.front());
}

}  // namespace
