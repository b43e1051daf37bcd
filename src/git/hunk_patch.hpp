#pragma once
// One hunk of a file's diff applied, or taken back, on the bytes of that file: exactly the hunk
// that was shown, never a second diff that may align the lines differently.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

// A hunk as libgit2 computed it: where each side starts, and each side's raw lines with their ends.
struct HunkText {
    std::uint32_t old_start = 0;
    std::uint32_t new_start = 0;
    std::vector<std::string> old_side;  // context and deleted lines
    std::vector<std::string> new_side;  // context and added lines
};

// Hunk `hunk` of `patch`; absent when the patch has no such hunk.
std::optional<HunkText> hunk_text(git_patch* patch, std::size_t hunk);

// `content` (the hunk's old side) with the hunk applied; absent when the hunk's lines are not there.
std::optional<std::string> apply_hunk_text(std::string_view content, const HunkText& hunk);

// `content` (the hunk's new side) with the hunk taken back; absent when the hunk's lines are not there.
std::optional<std::string> reverse_hunk_text(std::string_view content, const HunkText& hunk);

}  // namespace tarvel
