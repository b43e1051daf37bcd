#pragma once
// One file's unified diff, split into classified, numbered lines and hunks for display and hunk actions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

enum class DiffLineKind : std::uint8_t { Context = 0, Added = 1, Deleted = 2, HunkHeader = 3, Meta = 4 };

struct DiffLine {
    std::string text;  // without the one-character marker; header and meta lines whole
    std::optional<std::uint32_t> old_line;
    std::optional<std::uint32_t> new_line;
    std::uint64_t hunk = 0;  // index of the hunk the line belongs to (0 before the first)
    DiffLineKind kind = DiffLineKind::Context;

    bool operator==(const DiffLine&) const = default;
};

struct DiffHunk {
    std::string heading;  // text after the second "@@", trimmed
    std::uint64_t first_line = 0;  // index in FileDiff::lines of the header line
    std::uint64_t end_line = 0;  // one past the hunk's last line
    std::uint32_t old_start = 1;
    std::uint32_t new_start = 1;
    std::uint64_t raw_hash = 0;  // hash of the hunk's bytes as libgit2 gave them; 0 when not known

    bool operator==(const DiffHunk&) const = default;
};

struct FileDiff {
    std::string path;
    std::string extension;  // syntax token, normally file_extension(path)
    std::vector<DiffLine> lines;
    std::vector<DiffHunk> hunks;
    std::optional<std::string> previous_path;  // rename source; only hand-made data sets it
    bool is_new = false;
    bool is_deleted = false;
    bool is_binary = false;
    // Set when the diff did not read the work-tree file's bytes: its stat stamp then stands for
    // them in the file's identity.
    std::optional<std::uint64_t> unread_stamp;
    bool over_size_limit = false;  // not read because it is larger than the work-tree diff reads

    bool operator==(const FileDiff&) const = default;
};

// Parses the patch text of one file. Never fails: what it cannot read it drops or keeps as context.
FileDiff parse_unified_diff(std::string_view path, std::string_view extension, std::string_view text);

// The syntax token of a path: the lower-cased extension of its file name, or the whole file name
// when it has none (".gitignore", "Makefile").
std::string file_extension(std::string_view path);

}  // namespace tarvel
