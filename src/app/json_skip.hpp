#pragma once
// Passing over one JSON value without building it: for members a reader does not know. Anything
// well-formed is passed over, however deeply it nests and whatever its numbers and escapes hold
// (a number beyond double range, a lone surrogate escape); only malformed JSON is refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarvel {

struct JsonSkipError {
    std::string message;
    std::size_t offset = 0;  // of the offending byte; the text's size at its end
};

// Skips the whitespace at `from`, then one value; returns the offset just past the value.
std::expected<std::size_t, JsonSkipError> json_skip_value(std::string_view text, std::size_t from);

}  // namespace tarvel
