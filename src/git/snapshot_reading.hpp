#pragma once
// What every part of the snapshot load shares: text conversions of libgit2 values, and the loop
// over a libgit2 iterator or walk that passes over a failed step instead of giving up.

#include "git/error_chain.hpp"

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// A walk or iterator that keeps failing would otherwise never end.
inline constexpr int max_consecutive_failures = 64;

// Calls `next` (a libgit2 step returning 0, GIT_ITEROVER or an error) until the source is done,
// handing each step's item to `take`; a failed step is passed over, and after
// max_consecutive_failures failed steps in a row the loop ends. `take` returns false to stop early.
template <class Next, class Take>
void for_each_tolerant(Next&& next, Take&& take) {
    for (int failures = 0; failures < max_consecutive_failures;) {
        const int result = next();
        if (result == GIT_ITEROVER) return;
        if (result != 0) {
            ++failures;
            continue;
        }
        failures = 0;
        if (!take()) return;
    }
}

// What each part of the load returns: done, or why it could not be read. A part that fails is never
// shown empty, as if there were nothing to show.
using PartRead = std::expected<void, ErrorChain>;

// The failure of a libgit2 call that returned `code`, under `context`.
std::unexpected<ErrorChain> part_failure(int code, std::string context);

// Whether git takes `refname` as a reference name; it skips one that is not ("ignoring ref with
// broken name") and so does every list here, which never offers to act on it.
bool is_valid_refname(const char* refname);

// The text when it is valid UTF-8, else nothing.
std::optional<std::string> utf8_text(const char* text);

// The entries of a libgit2 string array that are valid UTF-8, in order; the others are skipped.
std::vector<std::string> utf8_strings(const git_strarray& array);

// The full hexadecimal id.
std::string oid_text(const git_oid* oid);

}  // namespace tarvel
