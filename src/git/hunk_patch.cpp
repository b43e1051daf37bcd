/*
 * Splices one hunk of a libgit2 patch into file bytes by exact line comparison, never by diffing
 * again. hunk_text copies the hunk's start lines and both sides out of the patch. apply_hunk_text
 * and reverse_hunk_text pass those sides to replace_side in opposite directions. replace_side
 * rebuilds the content only when the expected lines sit byte for byte at the stated place, so a
 * mismatch or a missing hunk gives no result instead of a shifted edit.
 */
#include "git/hunk_patch.hpp"

#include "git/git_handles.hpp"

namespace tarvel {

namespace {

// Each view keeps its line feed, so appending the views gives back the content byte for byte; a
// last line without one stays as it is, and empty content yields no lines.
std::vector<std::string_view> split_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::size_t length = end == std::string_view::npos ? content.size() : end + 1;
        lines.push_back(content.substr(0, length));
        content.remove_prefix(length);
    }
    return lines;
}

// Replaces `from`, standing at the 1-based line `start` of `content`, with `to`. A side without
// lines stands after line `start`, as in a hunk header.
std::optional<std::string> replace_side(std::string_view content, std::uint32_t start,
                                        const std::vector<std::string>& from, const std::vector<std::string>& to) {
    const std::vector<std::string_view> lines = split_lines(content);
    const std::size_t at = from.empty() ? start : (start == 0 ? 0 : start - 1);
    // The subtraction runs only once at is known to be in range, so it cannot wrap.
    if (at > lines.size() || lines.size() - at < from.size()) return std::nullopt;
    for (std::size_t i = 0; i < from.size(); ++i)
        if (lines[at + i] != from[i]) return std::nullopt;
    std::string result;
    result.reserve(content.size());
    for (std::size_t i = 0; i < at; ++i) result.append(lines[i]);
    for (const std::string& line : to) result.append(line);
    for (std::size_t i = at + from.size(); i < lines.size(); ++i) result.append(lines[i]);
    return result;
}

}  // namespace

std::optional<HunkText> hunk_text(git_patch* patch, std::size_t hunk) {
    if (hunk >= git_patch_num_hunks(patch)) return std::nullopt;
    const git_diff_hunk* header = nullptr;
    std::size_t count = 0;
    if (git_patch_get_hunk(&header, &count, patch, hunk) < 0) return std::nullopt;
    HunkText text{static_cast<std::uint32_t>(header->old_start), static_cast<std::uint32_t>(header->new_start), {}, {}};
    for (std::size_t i = 0; i < count; ++i) {
        const git_diff_line* line = nullptr;
        if (git_patch_get_line_in_hunk(&line, patch, hunk, i) < 0) return std::nullopt;
        // A line without its end carries no line feed in its content; the markers that say so add nothing.
        std::string content(line->content, line->content_len);
        if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_DELETION)
            text.old_side.push_back(content);
        if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION)
            text.new_side.push_back(std::move(content));
    }
    return text;
}

std::optional<std::string> apply_hunk_text(std::string_view content, const HunkText& hunk) {
    return replace_side(content, hunk.old_start, hunk.old_side, hunk.new_side);
}

// Looks for the new side at new_start and puts the old side back, the mirror of apply_hunk_text.
std::optional<std::string> reverse_hunk_text(std::string_view content, const HunkText& hunk) {
    return replace_side(content, hunk.new_start, hunk.new_side, hunk.old_side);
}

}  // namespace tarvel
