#pragma once
// Finding a Basic challenge among the WWW-Authenticate values of a 401 answer.

#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// The pieces of one header value between commas outside double quotes (a backslash inside quotes
// escapes the next character). The piece after the last comma is kept only when the value ends
// outside quotes.
std::vector<std::string_view> split_challenges(std::string_view value);

// The first blank-separated token is "basic" in any ASCII case, and a second token, if any, does not
// begin with "=".
bool is_basic_challenge(std::string_view challenge);

// Whether any value (those that are not visible ASCII text are passed over) holds a Basic challenge.
bool offers_basic_challenge(const std::vector<std::string>& values);

}  // namespace tarvel
