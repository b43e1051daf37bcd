#include "git/diff_parser.hpp"

#include "git/text.hpp"

#include <array>
#include <charconv>

namespace tarvel {

namespace {

// The decimal number before the first "," of `token`; 0 when it is not a valid unsigned 32-bit number.
std::uint32_t range_start(std::string_view token) {
    const std::string_view digits = token.substr(0, token.find(','));
    if (digits.empty()) return 0;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return 0;
    return value;
}

DiffHunk parse_hunk_header(std::string_view line) {
    DiffHunk hunk;
    std::uint32_t old_start = 0;
    std::uint32_t new_start = 0;
    if (line.starts_with("@@ ")) {
        std::string_view ranges = line.substr(3);
        ranges = ranges.substr(0, ranges.find("@@"));
        while (!ranges.empty()) {
            while (!ranges.empty() && is_ascii_space(ranges.front())) ranges.remove_prefix(1);
            std::size_t length = 0;
            while (length < ranges.size() && !is_ascii_space(ranges[length])) ++length;
            const std::string_view token = ranges.substr(0, length);
            ranges.remove_prefix(length);
            if (token.starts_with('-')) old_start = range_start(token.substr(1));
            else if (token.starts_with('+')) new_start = range_start(token.substr(1));
        }
    }
    hunk.old_start = old_start == 0 ? 1 : old_start;
    hunk.new_start = new_start == 0 ? 1 : new_start;

    // The heading is the third piece of the line split at "@@" (at most three pieces).
    const std::size_t first = line.find("@@");
    const std::size_t second = line.find("@@", first + 2);
    if (second != std::string_view::npos) hunk.heading = std::string(trim_ascii_space(line.substr(second + 2)));
    return hunk;
}

constexpr std::array<std::string_view, 9> meta_prefixes{
    "diff ", "index ", "--- ", "+++ ", "new file", "deleted file", "rename ", "similarity ", "Binary ",
};

bool is_meta_line(std::string_view line) {
    for (std::string_view prefix : meta_prefixes) {
        if (line.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

FileDiff parse_unified_diff(std::string_view path, std::string_view extension, std::string_view text) {
    FileDiff diff;
    diff.path = std::string(path);
    diff.extension = std::string(extension);

    bool in_hunk = false;
    std::uint64_t hunk_index = 0;
    std::uint32_t old_line = 0;
    std::uint32_t new_line = 0;
    const auto close_hunk = [&] {
        if (in_hunk) diff.hunks.back().end_line = diff.lines.size();
        in_hunk = false;
    };

    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        if (line.starts_with("@@")) {
            close_hunk();
            DiffHunk hunk = parse_hunk_header(line);
            hunk.first_line = hunk.end_line = diff.lines.size();
            old_line = hunk.old_start;
            new_line = hunk.new_start;
            hunk_index = diff.hunks.size();
            diff.hunks.push_back(std::move(hunk));
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, hunk_index, DiffLineKind::HunkHeader});
            in_hunk = true;
            continue;
        }

        // Inside a hunk only a new file header ends the body; every other line is classified by its
        // first character, so a deleted "-- x" or an added "++ x" stays a body line.
        if (in_hunk && line.starts_with("diff ")) close_hunk();
        if (!in_hunk) {
            if (!is_meta_line(line)) continue;  // mode lines and other headers are not shown
            if (line.starts_with("new file")) diff.is_new = true;
            else if (line.starts_with("deleted file")) diff.is_deleted = true;
            else if (line.starts_with("Binary ")) diff.is_binary = true;
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, hunk_index, DiffLineKind::Meta});
            continue;
        }

        const char marker = line.empty() ? ' ' : line.front();
        const std::string_view body = line.empty() ? line : line.substr(1);
        switch (marker) {
        case '+':
            diff.lines.push_back({std::string(body), std::nullopt, new_line, hunk_index, DiffLineKind::Added});
            ++new_line;
            break;
        case '-':
            diff.lines.push_back({std::string(body), old_line, std::nullopt, hunk_index, DiffLineKind::Deleted});
            ++old_line;
            break;
        case ' ':
            diff.lines.push_back({std::string(body), old_line, new_line, hunk_index, DiffLineKind::Context});
            ++old_line;
            ++new_line;
            break;
        case '\\':
            // "\ No newline at end of file" belongs to the line before it and has no number of its own.
            diff.lines.push_back({std::string(line), std::nullopt, std::nullopt, hunk_index, DiffLineKind::Context});
            break;
        default:
            diff.lines.push_back({std::string(line), old_line, new_line, hunk_index, DiffLineKind::Context});
            ++old_line;
            ++new_line;
            break;
        }
    }
    close_hunk();
    return diff;
}

std::string file_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    std::string token(name.substr(dot + 1));
    for (char& c : token) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return token;
}

}  // namespace tarvel
